/*
 * Moves the zoom protocol's records between C++ fields and a property tree in which every path
 * starts at "Zoom". Each save writes just its own nodes, so several records can be saved into one
 * tree to form a single reply. Each load fetches required text through dataAt and hands it to the
 * strict parsers above it, so a missing node and a malformed value both end in a property tree
 * exception. Loads assign field by field, and a throw leaves the fields assigned before it
 * changed.
 */
#include <zoom/ZoomRecords.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>

#include <boost/property_tree/ptree.hpp>

namespace varnello {
namespace zoom {

namespace pt = boost::property_tree;

const char* const ZoomCommand::SET_COMMAND = "Set";
const char* const ZoomCommand::QUERY_COMMAND = "Query";
const char* const ZoomResponse::SUCCESS_STRING = "Success";
const char* const ZoomResponse::FAILURE_STRING = "Failure";
const char* const ZoomResponse::ERROR_STRING = "Error";

namespace {

// The text forms of the values, as the property tree's stream translator has them in the classic
// locale: leading and trailing white space allowed, nothing else beside the value. The texts of a
// failure name the type in words, which typeid would not give.

[[noreturn]] void badData(const char* type, const std::string& text) {
    // The offending text travels as the exception's data; what() gives just the sentence with the
    // type name.
    throw pt::ptree_bad_data(std::string("conversion of data to type \"") + type + "\" failed", text);
}

std::string trimmed(const std::string& text) {
    // isspace is undefined for negative values, which a plain char can hold, hence the cast.
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && space(text[first])) {
        ++first;
    }
    // For text of white space alone, first has already reached the end, so this loop stops at once
    // and the result is empty.
    while (last > first && space(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// A decimal number of at most `largest`; an optional plus sign, no minus.
unsigned long unsignedOf(const std::string& text, unsigned long largest, const char* type) {
    std::string digits = trimmed(text);
    if (!digits.empty() && digits[0] == '+') {
        digits.erase(0, 1);
    }
    // Checked before the arithmetic: ten digits give at most 9999999999, which a 64-bit unsigned
    // long holds. Leading zeros count too, so eleven digits fail even if their value is small.
    if (digits.empty() || digits.size() > 10) {
        badData(type, text);
    }
    unsigned long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            badData(type, text);
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    // Refusing here keeps the callers' narrowing casts exact: 256 with a limit of 255 throws
    // instead of becoming 0.
    if (value > largest) {
        badData(type, text);
    }
    return value;
}

bool boolOf(const std::string& text) {
    const std::string word = trimmed(text);
    if (word == "1" || word == "true") {
        return true;
    }
    if (word == "0" || word == "false") {
        return false;
    }
    badData("bool", text);
}

float floatOf(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    float value = 0.0F;
    stream >> value;
    if (stream.fail()) {
        badData("float", text);
    }
    stream >> std::ws;
    // Reading "5 degrees" takes the 5 and stops at the d, so the end is not reached and the text
    // is refused; "50 " passes.
    if (!stream.eof()) {
        badData("float", text);
    }
    return value;
}

std::string textOf(float value) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    // Nine significant digits bring any finite float back unchanged: 0.1F is written as
    // 0.100000001, while 50 stays "50".
    stream.precision(std::numeric_limits<float>::max_digits10);
    stream << value;
    return stream.str();
}

std::string textOf(bool value) { return value ? "true" : "false"; }

std::string textOf(unsigned value) { return std::to_string(value); }

const std::string& dataAt(const pt::ptree& tree, const char* path) { return tree.get_child(path).data(); }

}  // namespace

void ZoomCommand::load(const pt::ptree& tree) { command = dataAt(tree, "Zoom.Command"); }

void ZoomCommand::save(pt::ptree& tree) const { tree.put("Zoom.Command", command); }

void ZoomData::load(const pt::ptree& tree) {
    enabled = boolOf(dataAt(tree, "Zoom.Data.Enabled"));
    const pt::ptree& area = tree.get_child("Zoom.Data.AreaOfInterest");
    if (area.size() != 2) {
        throw pt::ptree_error("Zoom.Data.AreaOfInterest must have exacly two entries.");
    }
    // By position, whatever the keys; converted as atof does, which never fails.
    areaOfInterest.first = static_cast<float>(std::atof(area.begin()->second.data().c_str()));
    areaOfInterest.second = static_cast<float>(std::atof(std::next(area.begin())->second.data().c_str()));
    coarseStep = static_cast<std::uint8_t>(unsignedOf(dataAt(tree, "Zoom.Data.CoarseStep"), 255, "unsigned char"));
    fineStep = static_cast<std::uint8_t>(unsignedOf(dataAt(tree, "Zoom.Data.FineStep"), 255, "unsigned char"));
    frameRate = static_cast<std::uint16_t>(unsignedOf(dataAt(tree, "Zoom.Data.FrameRate"), 65535, "unsigned short"));
}

void ZoomData::save(pt::ptree& tree) const {
    tree.put("Zoom.Data.Enabled", textOf(enabled));
    pt::ptree area;
    // The order of these two matters, because load takes the bounds by position and not by key.
    area.add("min", textOf(areaOfInterest.first));
    area.add("max", textOf(areaOfInterest.second));
    tree.put_child("Zoom.Data.AreaOfInterest", area);
    // The braces select the unsigned overload; a bare 8-bit value would be ambiguous between the
    // float, bool and unsigned ones.
    tree.put("Zoom.Data.CoarseStep", textOf(unsigned{coarseStep}));
    tree.put("Zoom.Data.FineStep", textOf(unsigned{fineStep}));
    tree.put("Zoom.Data.FrameRate", textOf(unsigned{frameRate}));
}

bool ZoomData::operator==(const ZoomData& other) const {
    return enabled == other.enabled && areaOfInterest.first == other.areaOfInterest.first &&
           areaOfInterest.second == other.areaOfInterest.second && coarseStep == other.coarseStep &&
           fineStep == other.fineStep && frameRate == other.frameRate;
}

void ZoomResponse::load(const pt::ptree& tree) {
    status = dataAt(tree, "Zoom.Response.Status");
    const pt::ptree& list = tree.get_child("Zoom.Response.Messages");
    // Reached after the Messages node was found, so a tree without it throws with the old messages
    // kept but the status already replaced.
    messages.clear();
    for (const auto& child : list) {
        messages.push_back(child.second.data());
    }
}

void ZoomResponse::save(pt::ptree& tree) const {
    tree.put("Zoom.Response.Status", status);
    pt::ptree list;
    for (const std::string& message : messages) {
        list.add("message", message);
    }
    // Put even when the list is empty, since load throws if the node is absent.
    tree.put_child("Zoom.Response.Messages", list);
}

void SensorInfo::load(const pt::ptree& tree) { fieldOfView = floatOf(dataAt(tree, "Zoom.SensorInfo.FieldOfView")); }

void SensorInfo::save(pt::ptree& tree) const { tree.put("Zoom.SensorInfo.FieldOfView", textOf(fieldOfView)); }

}  // namespace zoom
}  // namespace varnello
