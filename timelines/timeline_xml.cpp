#include "timelines/timeline_xml.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "timelines/timeline.h"

namespace pv {

namespace {

void CheckLoaded(pugi::xml_document& document, const pugi::xml_parse_result& result);

void CountTags(std::string_view bytes) {
    if (static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '<')) > MostTimelineItems)
        throw TimelineError("more than " + std::to_string(MostTimelineItems) + " tags");
}

}  // namespace

void LoadTimelineXml(pugi::xml_document& document, std::string_view bytes) {
    CountTags(bytes);
    CheckLoaded(document, document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype));
}

void LoadTimelineXmlInPlace(pugi::xml_document& document, std::string& bytes) {
    CountTags(bytes);
    CheckLoaded(document,
                document.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype));
}

namespace {

void CheckLoaded(pugi::xml_document& document, const pugi::xml_parse_result& result) {
    if (!result)
        throw TimelineError(std::string("not XML: ") + result.description() + " at byte " +
                            std::to_string(result.offset));
    // Walked without recursion: a deep file cannot exhaust the stack here.
    std::vector<std::pair<pugi::xml_node, int>> pending{{document, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node.type() == pugi::node_doctype && std::strstr(node.value(), "ENTITY"))
            throw TimelineError("the file declares entities, which are not read");
        if (depth > DeepestTimelineNesting)
            throw TimelineError("nested deeper than " + std::to_string(DeepestTimelineNesting) + " levels");
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            pending.emplace_back(child, depth + 1);
    }
}

}  // namespace

pugi::xml_node FirstElement(const pugi::xml_node& from, const char* name, const char* skipInside) {
    // Depth first, in document order.
    std::vector<pugi::xml_node> pending;
    for (pugi::xml_node child = from.last_child(); child; child = child.previous_sibling()) pending.push_back(child);
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        if (node.type() != pugi::node_element) continue;
        if (std::strcmp(node.name(), name) == 0) return node;
        if (*skipInside && std::strcmp(node.name(), skipInside) == 0) continue;
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) pending.push_back(child);
    }
    return {};
}

std::string ChildText(const pugi::xml_node& node, const char* child) {
    std::string text = node.child(child).text().get();
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace pv
