#include <settings_manager/SettingsManager.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <settings_manager/Utf8.h>

#include "FileHelpers.h"

namespace varnello {

namespace pt = boost::property_tree;
namespace xml = boost::property_tree::xml_parser;
namespace json = boost::property_tree::json_parser;

namespace {

// The UTF-8 path of a wide file name; nothing, with the reason kept, when the name is no valid
// text: a file of another name is never read or written in its place.
std::optional<std::string> utf8FileName(const std::wstring& filename, std::string& error) {
  try {
    return toUtf8(filename);
  } catch (const std::range_error&) {
    error = "file name is not valid Unicode";
    return std::nullopt;
  }
}

const int XML_READ_FLAGS = xml::trim_whitespace;  // comments are kept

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

}  // namespace

// ---- load ---------------------------------------------------------------------------------

bool SettingsManager::loadXML(const std::string& filename) {
  lastError_.clear();
  logger.debugStream() << "LoadXML " << filename;
  try {
    pt::ptree tree;
    xml::read_xml(filename, tree, XML_READ_FLAGS);
    replaceTree(std::move(tree));
  } catch (const xml::xml_parser_error& e) {
    logger.errorStream() << "Load XML file " << e.filename() << " failed";
    logger.errorStream() << e.what();
    lastError_ = e.what();
    return false;
  } catch (const std::exception& e) {
    logger.errorStream() << "Load XML file failed due to " << e.what();
    lastError_ = e.what();
    return false;
  } catch (...) {
    logger.errorStream() << "Load XML file failed due to unknown exception";
    return false;
  }
  logger.debugStream() << "XML loaded";
  return true;
}

bool SettingsManager::loadXML(const std::wstring& filename) {
  lastError_.clear();
  const std::optional<std::string> utf8Name = utf8FileName(filename, lastError_);
  if (!utf8Name) {
    logger.errorStream() << "loadXML: " << lastError_;
    return false;
  }
  const std::string& name = *utf8Name;
  logger.debugStream() << "LoadXML " << name;
  try {
    // An unopenable file surfaces as the reader's "read error".
    std::ifstream input(name);
    pt::ptree tree;
    xml::read_xml(input, tree, XML_READ_FLAGS);
    replaceTree(std::move(tree));
  } catch (const xml::xml_parser_error& e) {
    logger.errorStream() << "Load XML file " << e.filename() << " failed";
    logger.errorStream() << e.what();
    lastError_ = e.what();
    return false;
  } catch (const std::exception& e) {
    logger.errorStream() << "Load XML settings file failed due to " << e.what();
    lastError_ = e.what();
    return false;
  } catch (...) {
    logger.errorStream() << "Load XML settings file failed due to unknown exception";
    return false;
  }
  logger.debugStream() << "XML loaded";
  return true;
}

bool SettingsManager::loadJSON(const std::string& filename) {
  lastError_.clear();
  logger.debugStream() << "LoadJSON " << filename;
  try {
    pt::ptree tree;
    json::read_json(filename, tree);
    replaceTree(std::move(tree));
  } catch (const json::json_parser_error& e) {
    logger.errorStream() << "Load json file " << e.filename() << " failed";
    logger.errorStream() << e.what();
    lastError_ = e.what();
    return false;
  }
  logger.debugStream() << "JSON loaded";
  return true;
}

bool SettingsManager::loadStream(std::istream& input, const std::string& format) {
  lastError_.clear();
  logger.debugStream() << "LoadStream";
  try {
    pt::ptree tree;
    if (format == JSON) {
      json::read_json(input, tree);
    } else {
      xml::read_xml(input, tree, XML_READ_FLAGS);
    }
    replaceTree(std::move(tree));
  } catch (const pt::file_parser_error& e) {
    logger.errorStream() << "Load stream " << e.filename() << "failed";
    logger.errorStream() << e.what();
    lastError_ = e.what();
    return false;
  }
  logger.debugStream() << format << " loaded";
  return true;
}

// ---- merge of a file or stream ------------------------------------------------------------
// The temporary store logs and keeps its own failure; this store's last error stays.

bool SettingsManager::addXML(const std::string& filename) {
  SettingsManager loaded;
  if (!loaded.loadXML(filename)) {
    return false;
  }
  add(loaded);
  return true;
}

bool SettingsManager::addXML(const std::wstring& filename) {
  SettingsManager loaded;
  if (!loaded.loadXML(filename)) {
    return false;
  }
  add(loaded);
  return true;
}

bool SettingsManager::addJSON(const std::string& filename) {
  SettingsManager loaded;
  if (!loaded.loadJSON(filename)) {
    return false;
  }
  add(loaded);
  return true;
}

bool SettingsManager::addStream(std::istream& input, const std::string& format) {
  SettingsManager loaded;
  if (!loaded.loadStream(input, format)) {
    return false;
  }
  add(loaded);
  return true;
}

// ---- save ---------------------------------------------------------------------------------
// Files are written beside the target and renamed over it, so a failed save leaves the old file.

bool SettingsManager::saveXML(const std::string& filename) {
  lastError_.clear();
  logger.debugStream() << "SaveXML: " << filename;
  try {
    settings_files::writeReplacing<xml::xml_parser_error>(
        filename, filename, "cannot open file", [&](std::ostream& out) { writeXml(out, tree_, filename); });
  } catch (const xml::xml_parser_error& e) {
    logger.errorStream() << "Save XML file " << e.filename() << " failed";
    logger.errorStream() << e.what();
    lastError_ = e.what();
    return false;
  } catch (const std::exception& e) {
    logger.errorStream() << "Save XML file failed due to " << e.what();
    lastError_ = e.what();
    return false;
  } catch (...) {
    logger.errorStream() << "Save XML file failed due to unknown exception";
    return false;
  }
  logger.debugStream() << "XML saved";
  return true;
}

bool SettingsManager::saveXML(const std::wstring& filename) {
  lastError_.clear();
  const std::optional<std::string> utf8Name = utf8FileName(filename, lastError_);
  if (!utf8Name) {
    logger.errorStream() << "saveXML: " << lastError_;
    return false;
  }
  const std::string& name = *utf8Name;
  logger.debugStream() << "SaveXML: " << name;
  try {
    // Failures of the wide form carry no file name, as the writer reports them.
    settings_files::writeReplacing<xml::xml_parser_error>(
        name, std::string(), "write error", [&](std::ostream& out) { writeXml(out, tree_, std::string()); });
  } catch (const xml::xml_parser_error& e) {
    logger.errorStream() << "Save XML file " << e.filename() << " failed";
    logger.errorStream() << e.what();
    lastError_ = e.what();
    return false;
  } catch (const std::exception& e) {
    logger.errorStream() << "Save XML file failed due to " << e.what();
    lastError_ = e.what();
    return false;
  } catch (...) {
    logger.errorStream() << "Save XML file failed due to unknown exception";
    return false;
  }
  logger.debugStream() << "XML saved";
  return true;
}

bool SettingsManager::saveJSON(const std::string& filename) {
  lastError_.clear();
  logger.debugStream() << "SaveJSON: " << filename;
  try {
    settings_files::writeReplacing<json::json_parser_error>(
        filename, filename, "cannot open file", [&](std::ostream& out) { writeJson(out, tree_, filename); });
  } catch (const json::json_parser_error& e) {
    logger.errorStream() << "Save JSON file " << e.filename() << " failed";
    logger.errorStream() << e.what();
    lastError_ = e.what();
    return false;
  }
  logger.debugStream() << "JSON saved";
  return true;
}

bool SettingsManager::saveStream(std::ostream& output, const std::string& format) const {
  lastError_.clear();
  logger.debugStream() << "Save stream";
  try {
    if (format == JSON) {
      writeJson(output, tree_, std::string());
    } else {
      writeXml(output, tree_, std::string());
    }
  } catch (const pt::file_parser_error& e) {
    logger.errorStream() << "SaveStream " << e.filename() << "failed";
    logger.errorStream() << e.what();
    lastError_ = e.what();
    return false;
  }
  logger.debugStream() << format << " saved";
  return true;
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
