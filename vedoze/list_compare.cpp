#include "vedoze/list_compare.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace pv {

namespace {

using Equal = std::function<bool(std::size_t, std::size_t)>;

// Myers' greedy search on the edit graph of n first and m second lines.
// With freeTail the search ends as soon as the first sequence is used up:
// the rest of the second costs nothing. The edits come in order.
std::optional<std::vector<LineEdit>> Search(std::size_t n, std::size_t m, const Equal& equal, bool freeTail,
                                            std::size_t maxD) {
    const auto N = static_cast<std::int64_t>(n);
    const auto M = static_cast<std::int64_t>(m);
    const auto D = static_cast<std::int64_t>(std::min<std::size_t>(maxD, n + m));
    constexpr std::int64_t NoPath = -(std::int64_t{1} << 40);
    // xs[d][k + d]: the furthest x on diagonal k after d edits; downs[d][k + d]:
    // whether its last edit was a line only in the second (a step down).
    std::vector<std::vector<std::int64_t>> xs;
    std::vector<std::vector<char>> downs;
    std::int64_t endD = -1, endK = 0;
    for (std::int64_t d = 0; d <= D && endD < 0; ++d) {
        std::vector<std::int64_t> row(static_cast<std::size_t>(2 * d + 1), NoPath);
        std::vector<char> rowDown(static_cast<std::size_t>(2 * d + 1), 0);
        const auto before = [&](std::int64_t k) {
            if (d == 0 || k < -(d - 1) || k > d - 1) return NoPath;
            return xs[static_cast<std::size_t>(d - 1)][static_cast<std::size_t>(k + d - 1)];
        };
        for (std::int64_t k = -d; k <= d; k += 2) {
            std::int64_t x = NoPath;
            bool down = false;
            if (d == 0) {
                x = 0;
            } else {
                // A step right (a line only in the first) or down (only in the
                // second), whichever reaches further inside the graph.
                const std::int64_t right = before(k - 1);
                if (right != NoPath && right + 1 <= N && right + 1 - k <= M) x = right + 1;
                const std::int64_t below = before(k + 1);
                if (below != NoPath && below - k <= M && below >= x) {
                    x = below;
                    down = true;
                }
                if (x == NoPath) continue;
            }
            std::int64_t y = x - k;
            while (x < N && y < M && equal(static_cast<std::size_t>(x), static_cast<std::size_t>(y))) {
                ++x;
                ++y;
            }
            row[static_cast<std::size_t>(k + d)] = x;
            rowDown[static_cast<std::size_t>(k + d)] = down;
            if (x == N && (freeTail || y == M)) {
                endD = d;
                endK = k;
                break;
            }
        }
        xs.push_back(std::move(row));
        downs.push_back(std::move(rowDown));
    }
    if (endD < 0) return std::nullopt;

    // Back from the end to the start.
    std::vector<LineEdit> edits;
    std::int64_t x = N, y = N - endK;
    for (std::int64_t d = endD; d > 0; --d) {
        const std::int64_t k = x - y;
        const bool down = downs[static_cast<std::size_t>(d)][static_cast<std::size_t>(k + d)] != 0;
        const std::int64_t prevK = down ? k + 1 : k - 1;
        const std::int64_t prevX = xs[static_cast<std::size_t>(d - 1)][static_cast<std::size_t>(prevK + d - 1)];
        const std::int64_t prevY = prevX - prevK;
        const std::int64_t stepX = down ? prevX : prevX + 1;
        while (x > stepX) {
            --x;
            --y;
            edits.push_back({LineEdit::Same, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
        }
        if (down)
            edits.push_back({LineEdit::OnlyInSecond, 0, static_cast<std::size_t>(prevY)});
        else
            edits.push_back({LineEdit::OnlyInFirst, static_cast<std::size_t>(prevX), 0});
        x = prevX;
        y = prevY;
    }
    while (x > 0 && y > 0) {
        --x;
        --y;
        edits.push_back({LineEdit::Same, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
    }
    std::reverse(edits.begin(), edits.end());
    return edits;
}

}  // namespace

std::optional<std::vector<LineEdit>> CompareLines(const std::vector<std::string_view>& first,
                                                  const std::vector<std::string_view>& second, Holding holding,
                                                  std::size_t maxDifferences) {
    const std::size_t n = first.size();
    const std::size_t m = second.size();
    if (holding == Holding::Exactly)
        return Search(n, m, [&](std::size_t i, std::size_t j) { return first[i] == second[j]; }, false,
                      maxDifferences);
    // From the ends backwards, so that the first's lines are matched with
    // the last lines of the second, and what lies before them is free.
    auto edits = Search(
        n, m, [&](std::size_t i, std::size_t j) { return first[n - 1 - i] == second[m - 1 - j]; }, true,
        maxDifferences);
    if (!edits) return edits;
    std::reverse(edits->begin(), edits->end());
    for (LineEdit& edit : *edits) {
        if (edit.kind != LineEdit::OnlyInSecond) edit.first = n - 1 - edit.first;
        if (edit.kind != LineEdit::OnlyInFirst) edit.second = m - 1 - edit.second;
    }
    return edits;
}

std::string UnifiedDiff(const std::vector<std::string_view>& first, const std::vector<std::string_view>& second,
                        const std::vector<LineEdit>& edits, const std::string& firstName,
                        const std::string& secondName) {
    constexpr std::size_t Context = 3;
    std::string out;
    std::size_t i = 0;
    while (i < edits.size()) {
        if (edits[i].kind == LineEdit::Same) {
            ++i;
            continue;
        }
        // A hunk: from Context lines before this change to Context after the
        // last change that lies within 2 * Context of the one before it.
        const std::size_t begin = i >= Context ? i - Context : 0;
        std::size_t end = i;
        std::size_t same = 0;
        for (std::size_t j = i; j < edits.size(); ++j) {
            if (edits[j].kind == LineEdit::Same) {
                if (++same > 2 * Context) break;
            } else {
                same = 0;
                end = j + 1;
            }
        }
        const std::size_t stop = std::min(edits.size(), end + Context);
        // Where the hunk starts in each file, and how many lines of each it has.
        std::size_t firstStart = 0, secondStart = 0, firstCount = 0, secondCount = 0;
        for (std::size_t j = 0; j < begin; ++j) {
            if (edits[j].kind != LineEdit::OnlyInSecond) ++firstStart;
            if (edits[j].kind != LineEdit::OnlyInFirst) ++secondStart;
        }
        std::string body;
        for (std::size_t j = begin; j < stop; ++j) {
            const LineEdit& edit = edits[j];
            if (edit.kind == LineEdit::Same) {
                body += ' ';
                body += first[edit.first];
                ++firstCount;
                ++secondCount;
            } else if (edit.kind == LineEdit::OnlyInFirst) {
                body += '-';
                body += first[edit.first];
                ++firstCount;
            } else {
                body += '+';
                body += second[edit.second];
                ++secondCount;
            }
            body += '\n';
        }
        if (out.empty()) out = "--- " + firstName + "\n+++ " + secondName + "\n";
        const auto range = [](std::size_t start, std::size_t count) {
            // A range of no lines names the line before it, as diff does.
            return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
        };
        out += "@@ -" + range(firstStart, firstCount) + " +" + range(secondStart, secondCount) + " @@\n";
        out += body;
        i = stop;
    }
    return out;
}

}  // namespace pv
