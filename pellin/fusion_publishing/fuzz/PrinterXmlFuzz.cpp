// Any bytes read as a trackable list, printed as the XML publisher prints it (the protobuf JSON
// printer, then the tagged XML of jsonxx): the printer's JSON must always convert, and the XML
// must be well formed, each line one element at the depth of its tabs, every tag closed in order
// and no bare "<" or "&" in a value.

#include <string>
#include <vector>

#include <fuzz/FuzzSupport.h>
#include <pellin/fusion_publishing/TCPPublisher.h>
#include <varnello/pellin/protobuf/ytrackable.pb.h>

namespace {

bool wellFormedValue(const std::string& value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '<' || value[i] == '>') {
            return false;
        }
        if (value[i] == '&' && value.compare(i, 4, "&lt;") != 0 && value.compare(i, 4, "&gt;") != 0 &&
            value.compare(i, 5, "&amp;") != 0) {
            return false;
        }
    }
    return true;
}

/// Checks one line at `depth` tabs against the open elements; false when the line is malformed.
bool checkLine(const std::string& line, std::vector<std::string>& open) {
    std::size_t tabs = 0;
    while (tabs < line.size() && line[tabs] == '\t') {
        ++tabs;
    }
    const std::string body = line.substr(tabs);
    if (body.size() < 3 || body.front() != '<' || body.back() != '>') {
        return false;
    }
    if (body[1] == '/') {
        if (open.empty() || tabs != open.size() - 1 || body != "</" + open.back() + ">") {
            return false;
        }
        open.pop_back();
        return true;
    }
    if (tabs != open.size()) {
        return false;
    }
    const std::size_t nameEnd = body.find_first_of(" >");
    const std::string name = body.substr(1, nameEnd - 1);
    if (name.empty() || name.find_first_of("</&\"' \t") != std::string::npos) {
        return false;
    }
    if (body == "<" + name + " />") {
        return true;
    }
    if (body == "<" + name + ">") {
        open.push_back(name);
        return true;
    }
    const std::string close = "</" + name + ">";
    if (body.size() < name.size() + 2 + close.size() ||
        body.compare(body.size() - close.size(), close.size(), close) != 0) {
        return false;
    }
    return wellFormedValue(body.substr(name.size() + 2, body.size() - name.size() - 2 - close.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    varnello::pellin::protobuf::YTrackableArray message;
    if (!message.ParseFromArray(data, static_cast<int>(size))) {
        return 0;
    }
    const std::string xml = varnello::pellin::TCPPublisher::textPayload(message, varnello::pellin::TCPPublisher::XML);
    fuzz::check(!xml.empty(), "the printer's JSON converts to XML");
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    fuzz::check(xml.compare(0, declaration.size(), declaration) == 0, "the XML begins with its declaration", xml);
    std::vector<std::string> open;
    std::size_t start = declaration.size();
    while (start < xml.size()) {
        const std::size_t end = xml.find('\n', start);
        fuzz::check(end != std::string::npos, "every line ends with a line feed", xml);
        fuzz::check(checkLine(xml.substr(start, end - start), open), "each line is one well-formed element", xml);
        start = end + 1;
    }
    fuzz::check(open.empty(), "every element is closed", xml);
    return 0;
}
