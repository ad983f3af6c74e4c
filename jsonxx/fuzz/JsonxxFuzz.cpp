// Any text through the tagged-XML layer: it either refuses the text with its own error or prints
// XML that begins with the declaration and the root element and ends with the root's closing tag.
// Nesting is bounded, so deep text ends with the error instead of the stack.

#include <fuzz/FuzzSupport.h>
#include <jsonxx/Jsonxx.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text(data, size);
    std::string xml;
    try {
        xml = varnello::jsonxx::jsonObjectToXml(input);
    } catch (const varnello::jsonxx::ParseError&) {
        return 0;
    }
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<item>";
    const std::string tail = "</item>\n";
    fuzz::check(xml.compare(0, head.size(), head) == 0, "the XML begins with the declaration and the root", xml);
    fuzz::check(xml.size() >= head.size() + tail.size() &&
                    xml.compare(xml.size() - tail.size(), tail.size(), tail) == 0,
                "the XML ends with the root's closing tag", xml);
    return 0;
}
