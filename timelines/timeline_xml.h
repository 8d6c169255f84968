// The XML timelines' common loading: pugixml, with the checks hostile
// files need (entity declarations refused, nesting bounded).
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace pv {

// Parses bytes into document. Raises TimelineError for a file of more
// than MostTimelineItems tags (before parsing), one that is no XML, declares
// entities (an entity bomb or an external entity: pugixml
// would not expand them, but a name holding "&lol;" is no name either), or
// nests elements deeper than DeepestTimelineNesting.
void LoadTimelineXml(pugi::xml_document& document, std::string_view bytes);
// The same parsing bytes in place: the tree points into them, which must
// outlive the document; no copy of the file is made.
void LoadTimelineXmlInPlace(pugi::xml_document& document, std::string& bytes);

// The first element of that name in document order, not looking inside
// elements named `skipInside` (none when it is empty).
pugi::xml_node FirstElement(const pugi::xml_node& from, const char* name, const char* skipInside);

// The text of a child element, trimmed of blanks and line ends.
std::string ChildText(const pugi::xml_node& node, const char* child);

}  // namespace pv
