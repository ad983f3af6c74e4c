#include <settings_manager/SettingsManager.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <settings_manager/DocumentReader.h>
#include <settings_manager/Utf8.h>

#include <settings_manager/ReplacingFile.h>

namespace varnello {

namespace pt = boost::property_tree;
namespace xml = boost::property_tree::xml_parser;
namespace json = boost::property_tree::json_parser;

namespace {

// The UTF-8 path of a wide file name; nothing, with the reason kept and logged after the caller's
// name, when the name is no valid text: a file of another name is never read or written in its
// place.
std::optional<std::string> utf8FileName(const std::wstring& filename, const char* caller, const Logger& logger,
                                        std::string& error) {
    try {
        return toUtf8(filename);
    } catch (const std::range_error&) {
        error = "file name is not valid Unicode";
        logger.errorStream() << caller << ": " << error;
        return std::nullopt;
    }
}

const int XML_READ_FLAGS = xml::trim_whitespace;  // comments are kept

// The JSON reader also takes a lone value ("text", 12) as a document; its tree holds the value at
// the root, which no JSON writer can put back, so the store could not save what it loaded. A
// settings document is an object or an array: anything else is refused like a syntax error.
void requireJsonContainer(const pt::ptree& tree, const std::string& filename) {
    if (!tree.data().empty()) {
        throw json::json_parser_error("a settings document must be a JSON object or array, not a single value",
                                      filename, 1);
    }
}

const xml::xml_writer_settings<std::string>& xmlWriterSettings() {
    static const auto settings = xml::xml_writer_make_settings<std::string>(' ', 4, "utf-8");
    return settings;
}

void writeXml(std::ostream& out, const pt::ptree& tree, const std::string& name) {
    xml::write_xml_internal(out, tree, name, xmlWriterSettings());
}

void writeJson(std::ostream& out, const pt::ptree& tree, const std::string& name) {
    json::write_json_internal(out, tree, name, false);
}

// What one read or write logs: on a parser error "<failedBefore><file name><failedAfter>" and the
// parser's own text; on any other failure "<otherFailure><what>" ("unknown exception" when it has
// no text), or, without otherFailure, nothing, as the failure is left to the caller; on success
// `done`, at debug level.
struct StepLog {
    const char* failedBefore;
    const char* failedAfter;
    const char* otherFailure;
    std::string done;
};

const char* const XML_LOAD_FAILED = "Load XML file ";
const char* const XML_SAVE_FAILED = "Save XML file ";
const char* const FAILED = " failed";

// Runs a read or write step; a failure it logs is kept as the last error (where it has a text)
// and gives false.
template <typename ParserError, typename Step>
bool runStep(const Logger& logger, std::string& lastError, const StepLog& log, Step&& step) {
    try {
        step();
    } catch (const ParserError& e) {
        logger.errorStream() << log.failedBefore << e.filename() << log.failedAfter;
        logger.errorStream() << e.what();
        lastError = e.what();
        return false;
    } catch (const std::exception& e) {
        if (log.otherFailure == nullptr) {
            throw;
        }
        logger.errorStream() << log.otherFailure << e.what();
        lastError = e.what();
        return false;
    } catch (...) {
        if (log.otherFailure == nullptr) {
            throw;
        }
        logger.errorStream() << log.otherFailure << "unknown exception";
        return false;
    }
    logger.debugStream() << log.done;
    return true;
}

// Loads into a temporary store and merges that into the target. The temporary store logs and
// keeps its own failure; the target's last error stays.
template <typename Load>
bool addLoaded(SettingsManager& target, Load&& load) {
    SettingsManager loaded;
    if (!load(loaded)) {
        return false;
    }
    target.add(loaded);
    return true;
}

}  // namespace

// ---- load ---------------------------------------------------------------------------------

bool SettingsManager::loadXML(const std::string& filename) {
    lastError_.clear();
    logger.debugStream() << "LoadXML " << filename;
    const StepLog log{XML_LOAD_FAILED, FAILED, "Load XML file failed due to ", "XML loaded"};
    return runStep<xml::xml_parser_error>(logger, lastError_, log, [&] {
        pt::ptree tree;
        settings_manager::readXmlFile(filename, tree, XML_READ_FLAGS);
        replaceTree(std::move(tree));
    });
}

bool SettingsManager::loadXML(const std::wstring& filename) {
    lastError_.clear();
    const std::optional<std::string> name = utf8FileName(filename, "loadXML", logger, lastError_);
    if (!name) {
        return false;
    }
    logger.debugStream() << "LoadXML " << *name;
    const StepLog log{XML_LOAD_FAILED, FAILED, "Load XML settings file failed due to ", "XML loaded"};
    return runStep<xml::xml_parser_error>(logger, lastError_, log, [&] {
        // An unopenable file surfaces as the reader's "read error".
        std::ifstream input(*name);
        pt::ptree tree;
        settings_manager::readXml(input, tree, XML_READ_FLAGS);
        replaceTree(std::move(tree));
    });
}

bool SettingsManager::loadJSON(const std::string& filename) {
    lastError_.clear();
    logger.debugStream() << "LoadJSON " << filename;
    const StepLog log{"Load json file ", FAILED, nullptr, "JSON loaded"};
    return runStep<json::json_parser_error>(logger, lastError_, log, [&] {
        pt::ptree tree;
        settings_manager::readJsonFile(filename, tree);
        requireJsonContainer(tree, filename);
        replaceTree(std::move(tree));
    });
}

bool SettingsManager::loadStream(std::istream& input, const std::string& format) {
    lastError_.clear();
    logger.debugStream() << "LoadStream";
    const StepLog log{"Load stream ", "failed", nullptr, format + " loaded"};
    return runStep<pt::file_parser_error>(logger, lastError_, log, [&] {
        pt::ptree tree;
        if (format == JSON) {
            settings_manager::readJson(input, tree);
            requireJsonContainer(tree, std::string());
        } else {
            settings_manager::readXml(input, tree, XML_READ_FLAGS);
        }
        replaceTree(std::move(tree));
    });
}

// ---- merge of a file or stream ------------------------------------------------------------

bool SettingsManager::addXML(const std::string& filename) {
    return addLoaded(*this, [&](SettingsManager& loaded) { return loaded.loadXML(filename); });
}

bool SettingsManager::addXML(const std::wstring& filename) {
    return addLoaded(*this, [&](SettingsManager& loaded) { return loaded.loadXML(filename); });
}

bool SettingsManager::addJSON(const std::string& filename) {
    return addLoaded(*this, [&](SettingsManager& loaded) { return loaded.loadJSON(filename); });
}

bool SettingsManager::addStream(std::istream& input, const std::string& format) {
    return addLoaded(*this, [&](SettingsManager& loaded) { return loaded.loadStream(input, format); });
}

// ---- save ---------------------------------------------------------------------------------
// Files are written beside the target and renamed over it, so a failed save leaves the old file.

bool SettingsManager::saveXML(const std::string& filename) {
    lastError_.clear();
    logger.debugStream() << "SaveXML: " << filename;
    const StepLog log{XML_SAVE_FAILED, FAILED, "Save XML file failed due to ", "XML saved"};
    return runStep<xml::xml_parser_error>(logger, lastError_, log, [&] {
        settings_files::writeReplacing<xml::xml_parser_error>(
            filename, filename, "cannot open file", [&](std::ostream& out) { writeXml(out, tree_, filename); });
    });
}

bool SettingsManager::saveXML(const std::wstring& filename) {
    lastError_.clear();
    const std::optional<std::string> name = utf8FileName(filename, "saveXML", logger, lastError_);
    if (!name) {
        return false;
    }
    logger.debugStream() << "SaveXML: " << *name;
    const StepLog log{XML_SAVE_FAILED, FAILED, "Save XML file failed due to ", "XML saved"};
    return runStep<xml::xml_parser_error>(logger, lastError_, log, [&] {
        // Failures of the wide form carry no file name, as the writer reports them.
        settings_files::writeReplacing<xml::xml_parser_error>(
            *name, std::string(), "write error", [&](std::ostream& out) { writeXml(out, tree_, std::string()); });
    });
}

bool SettingsManager::saveJSON(const std::string& filename) {
    lastError_.clear();
    logger.debugStream() << "SaveJSON: " << filename;
    const StepLog log{"Save JSON file ", FAILED, nullptr, "JSON saved"};
    return runStep<json::json_parser_error>(logger, lastError_, log, [&] {
        settings_files::writeReplacing<json::json_parser_error>(
            filename, filename, "cannot open file", [&](std::ostream& out) { writeJson(out, tree_, filename); });
    });
}

bool SettingsManager::saveStream(std::ostream& output, const std::string& format) const {
    lastError_.clear();
    logger.debugStream() << "Save stream";
    const StepLog log{"SaveStream ", "failed", nullptr, format + " saved"};
    return runStep<pt::file_parser_error>(logger, lastError_, log, [&] {
        if (format == JSON) {
            writeJson(output, tree_, std::string());
        } else {
            writeXml(output, tree_, std::string());
        }
    });
}

std::istream& operator>>(std::istream& input, SettingsManager& settings) {
    settings.loadStream(input, SettingsManager::XML);
    return input;
}

std::ostream& operator<<(std::ostream& output, const SettingsManager& settings) {
    settings.saveStream(output, SettingsManager::XML);
    return output;
}

}  // namespace varnello
