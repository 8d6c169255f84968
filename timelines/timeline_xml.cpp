#include "timelines/timeline_xml.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <istream>
#include <memory>
#include <vector>

#include <expat.h>

#include "timelines/timeline.h"

namespace pv {

const char* XmlAttributes::Find(std::string_view name) const {
    for (std::size_t at = 0; at + 1 < count_; at += 2) {
        const char* each = pairs_[at];
        if (std::strncmp(each, name.data(), name.size()) == 0 && each[name.size()] == '\0') return pairs_[at + 1];
    }
    return nullptr;
}

void XmlKept::Keep() {
    if (++count_ > MostTimelineItems)
        throw TimelineError("more than " + std::to_string(MostTimelineItems) +
                            " items to keep (clips, resources, files)");
}

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

namespace {

// The file's bytes go to the parser in chunks of this size.
constexpr std::size_t Chunk = 1 << 16;

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// One reading: expat's callbacks, which must not let an exception through
// expat's own (C) frames: the first error is kept, the parser stopped, and
// the error raised once expat has returned.
class XmlParse {
public:
    explicit XmlParse(XmlReader& reader) : reader_(reader), parser_(XML_ParserCreate(nullptr)) {
        if (!parser_) throw std::bad_alloc();
        XML_Parser parser = parser_.get();
        XML_SetUserData(parser, this);
        // No DTD, internal or external, is ever read for parameter entities,
        // and no external entity is loaded: there is no handler to load one.
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetElementHandler(parser, &XmlParse::OnOpen, &XmlParse::OnClose);
        XML_SetCharacterDataHandler(parser, &XmlParse::OnText);
        XML_SetEntityDeclHandler(parser, &XmlParse::OnEntity);
        XML_SetSkippedEntityHandler(parser, &XmlParse::OnSkipped);
        XML_SetCommentHandler(parser, &XmlParse::OnComment);
        XML_SetDefaultHandlerExpand(parser, &XmlParse::OnOther);
    }

    // Parses len bytes more; final on the last of them.
    void Feed(const char* bytes, std::size_t len, bool final) {
        Check(XML_Parse(parser_.get(), bytes, static_cast<int>(len), final));
    }
    // The same for len bytes read into Buffer().
    char* Buffer() {
        void* buffer = XML_GetBuffer(parser_.get(), static_cast<int>(Chunk));
        if (!buffer) throw std::bad_alloc();
        return static_cast<char*>(buffer);
    }
    void FeedBuffer(std::size_t len, bool final) {
        Check(XML_ParseBuffer(parser_.get(), static_cast<int>(len), final));
    }

private:
    static XmlParse& Of(void* data) { return *static_cast<XmlParse*>(data); }

    template <class Step>
    void Guarded(Step&& step) {
        if (error_) return;  // stopped: expat may still report what it had
        last_ = XML_GetCurrentByteIndex(parser_.get());
        try {
            step();
        } catch (...) {
            error_ = std::current_exception();
            XML_StopParser(parser_.get(), XML_FALSE);
        }
    }

    static void XMLCALL OnOpen(void* data, const XML_Char* name, const XML_Char** attributes) {
        XmlParse& parse = Of(data);
        parse.Guarded([&] {
            if (++parse.depth_ > DeepestTimelineNesting)
                throw TimelineError("nested deeper than " + std::to_string(DeepestTimelineNesting) + " levels (line " +
                                    std::to_string(XML_GetCurrentLineNumber(parse.parser_.get())) + ")");
            const auto specified = static_cast<std::size_t>(XML_GetSpecifiedAttributeCount(parse.parser_.get()));
            parse.reader_.Open(name, XmlAttributes(attributes, specified), parse.depth_);
        });
    }
    static void XMLCALL OnClose(void* data, const XML_Char*) {
        XmlParse& parse = Of(data);
        parse.Guarded([&] { parse.reader_.Close(parse.depth_--); });
    }
    static void XMLCALL OnText(void* data, const XML_Char* text, int len) {
        XmlParse& parse = Of(data);
        parse.Guarded([&] { parse.reader_.Text(std::string_view(text, static_cast<std::size_t>(len)), parse.depth_); });
    }
    // An entity bomb or an external entity: neither is read, and a name
    // holding "&lol;" would be no name either.
    static void XMLCALL OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
        XmlParse& parse = Of(data);
        parse.Guarded([] { throw TimelineError("the file declares entities, which are not read"); });
    }
    // An entity that an external DTD (never read) may declare.
    static void XMLCALL OnSkipped(void* data, const XML_Char* name, int) {
        XmlParse& parse = Of(data);
        parse.Guarded([&] {
            throw TimelineError(std::string("the file names the entity &") + name +
                                "; of a DTD, which is not read");
        });
    }
    static void XMLCALL OnComment(void* data, const XML_Char*) { Of(data).Guarded([] {}); }
    static void XMLCALL OnOther(void* data, const XML_Char*, int) { Of(data).Guarded([] {}); }

    void Check(XML_Status status) {
        if (error_) std::rethrow_exception(error_);
        XML_Parser parser = parser_.get();
        if (status == XML_STATUS_ERROR)
            throw TimelineError(std::string("not XML: ") + XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
                                std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                                std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + " (byte " +
                                std::to_string(XML_GetCurrentByteIndex(parser)) + ")");
        // What expat holds unreported is one token (a tag, a comment, a
        // declaration) that has not ended yet.
        fed_ += static_cast<XML_Index>(Chunk);
        if (fed_ - last_ > static_cast<XML_Index>(LongestXmlTag + 2 * Chunk))
            throw TimelineError("a tag, comment or declaration longer than " +
                                std::to_string(LongestXmlTag / (1024 * 1024)) + " MB at byte " +
                                std::to_string(last_));
    }

    XmlReader& reader_;
    std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
    std::exception_ptr error_;
    int depth_ = 0;
    XML_Index last_ = 0;  // where the latest callback was
    XML_Index fed_ = 0;   // at most this many bytes went in
};

}  // namespace

void ReadTimelineXml(std::istream& in, std::uintmax_t limit, XmlReader& reader) {
    XmlParse parse(reader);
    std::uintmax_t read = 0;
    for (;;) {
        char* buffer = parse.Buffer();
        in.read(buffer, static_cast<std::streamsize>(Chunk));
        if (in.bad()) throw TimelineFileError("cannot be read");
        const auto got = static_cast<std::size_t>(in.gcount());
        read += got;
        if (read > limit) throw TimelineFileError("grew while it was read");
        parse.FeedBuffer(got, got == 0);
        if (got == 0) return;
    }
}

void ReadTimelineXml(std::string_view bytes, XmlReader& reader) {
    XmlParse parse(reader);
    std::size_t at = 0;
    do {
        const std::size_t len = std::min(Chunk, bytes.size() - at);
        parse.Feed(bytes.data() + at, len, at + len == bytes.size());
        at += len;
    } while (at < bytes.size());
}

}  // namespace pv
