// The XML timelines' common reading: expat, fed the file in chunks as it
// streams (the file is never held whole), with the checks hostile files
// need: entity declarations refused, no external entity or DTD ever loaded,
// nesting and the longest tag bounded. A reader sees the elements as they
// open and close and keeps only what its events need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace pv {

// The attributes of an element as the file writes them: none is added from
// a DTD's defaults.
class XmlAttributes {
public:
    XmlAttributes(const char* const* pairs, std::size_t count) : pairs_(pairs), count_(count) {}
    // The value, or nullptr when the element has no such attribute.
    const char* Find(std::string_view name) const;
    // The value, or "" when the element has no such attribute.
    std::string_view Value(std::string_view name) const {
        const char* value = Find(name);
        return value ? std::string_view(value) : std::string_view();
    }

private:
    const char* const* pairs_;
    std::size_t count_;  // of names and values
};

// What a reader does with the elements as they stream by. The root element
// lies at depth 1. A TimelineError raised here ends the reading.
class XmlReader {
public:
    virtual ~XmlReader() = default;
    virtual void Open(std::string_view name, const XmlAttributes& attributes, int depth) = 0;
    // Text directly inside the element at depth, in pieces (character
    // references and the five named entities already read).
    virtual void Text(std::string_view text, int depth) = 0;
    virtual void Close(int depth) = 0;
};

// A tag, comment or declaration longer than this is refused: the parser
// holds one whole while it reads it, and reads it again as each chunk of
// the file comes (a time that grows with its square).
inline constexpr std::size_t LongestXmlTag = 1024u * 1024u;

// Reads the XML file from in (at most limit bytes of it: one that grows
// meanwhile is refused) into reader. Raises TimelineError for one that is no
// XML (saying the line and byte), declares entities, names one that is not
// read, nests elements deeper than DeepestTimelineNesting or holds a tag
// longer than LongestXmlTag; TimelineFileError when it cannot be read.
void ReadTimelineXml(std::istream& in, std::uintmax_t limit, XmlReader& reader);
// The same from the file's bytes.
void ReadTimelineXml(std::string_view bytes, XmlReader& reader);

// Counts what a reader keeps (clips, resources, files): a TimelineError
// beyond MostTimelineItems.
class XmlKept {
public:
    void Keep();

private:
    std::size_t count_ = 0;
};

// text without the blanks and line ends around it.
std::string_view Trimmed(std::string_view text);

}  // namespace pv
