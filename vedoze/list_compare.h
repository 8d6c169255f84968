// Comparing the lines that went to the Parvane with the list it sends back:
// the shortest edit between two sequences of lines (Myers' algorithm), for
// the read-back after a send and for `pvzade diff`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

struct LineEdit {
    enum Kind { Same, OnlyInFirst, OnlyInSecond };
    Kind kind;
    std::size_t first;   // index into the first sequence (Same, OnlyInFirst)
    std::size_t second;  // index into the second sequence (Same, OnlyInSecond)
};

// How the second sequence has to hold the first.
enum class Holding {
    Exactly,  // the second is the first: every difference counts
    AtItsEnd  // the second ends with the first: lines before its match are no difference
};

// The edits that turn `first` into `second`, in order; with AtItsEnd the
// lines of `second` before the first's lines are left out (they are what
// the list held before). nullopt when the sequences differ in more than
// maxDifferences lines: past that the search would cost too much, and the
// lists have nothing useful in common anyway.
std::optional<std::vector<LineEdit>> CompareLines(const std::vector<std::string_view>& first,
                                                  const std::vector<std::string_view>& second, Holding holding,
                                                  std::size_t maxDifferences = 1000);

// A unified diff of the edits, three lines of context: the "---" and "+++"
// headers, then hunks "@@ -a,b +c,d @@". Empty when nothing differs.
std::string UnifiedDiff(const std::vector<std::string_view>& first, const std::vector<std::string_view>& second,
                        const std::vector<LineEdit>& edits, const std::string& firstName,
                        const std::string& secondName);

}  // namespace pv
