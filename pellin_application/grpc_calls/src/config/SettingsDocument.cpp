#include "config/SettingsDocument.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

namespace pt = boost::property_tree;
using modules::RequestMessage;
using modules::ResponseMessage;
using modules::SettingsMessage;

namespace {

constexpr int STATUS_ABORTED = 10;
constexpr char TEMPLATE_KEY[] = "CustomerAlgoSettings";

/// True when the file may be written by its owner or its group.
bool writable(const std::string& file) {
    std::error_code error;
    const std::filesystem::perms perms = std::filesystem::status(file, error).permissions();
    using std::filesystem::perms;
    return !error && ((perms & perms::owner_write) != perms::none || (perms & perms::group_write) != perms::none);
}

/// The store key of a full path: the path after its root component ("Settings.").
std::string storeKey(const std::string& path) {
    const auto dot = path.find('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

/// The tree in a form XML can carry: a node whose children all have empty keys (the options of
/// a decorated leaf, a list in JSON) becomes one leaf per child under the node's own key, the
/// form the templates use; an empty element name would make the answer malformed XML.
pt::ptree xmlForm(const pt::ptree& tree) {
    pt::ptree out(tree.data());
    for (const auto& [key, child] : tree) {
        const bool list = !child.empty() && std::all_of(child.begin(), child.end(),
                                                        [](const auto& entry) { return entry.first.empty(); });
        if (list) {
            for (const auto& entry : child) {
                out.push_back({key, xmlForm(entry.second)});
            }
        } else {
            out.push_back({key, xmlForm(child)});
        }
    }
    return out;
}

}  // namespace

std::string settingsErrorPrefix(int error) {
    switch (error) {
    case 0:
        return "XML Parsing or Validation Failed. ";
    case 1:
        return "XML Write Failed. ";
    case 2:
        return "JSON Parsing or Validation Failed. ";
    case 3:
        return "JSON Write Failed. ";
    case 4:
        return "Invalid Message Schema. ";
    case 5:
        return "Request Handling Failed. ";
    default:
        return "Unknown Error Occured. ";
    }
}

SettingsDocument::SettingsDocument(SettingsAccess& access) : LoggedComponent("GrpcServer"), access_(access) {
    setLogger(getLogger().getSubLogger("SettingsCall"));
    // A request carries one document: what the readers find after the first is dropped, so a
    // second document neither runs a second get or set nor turns the first one's answer into a
    // failure.
    const auto onTree = [this](const pt::ptree& tree) {
        if (!documentTaken_) {
            documentTaken_ = true;
            handleMessage(tree);
        }
    };
    const auto onBytes = [this](const std::vector<unsigned char>& bytes) { setStream(bytes); };
    const auto onReaderError = [this](SettingsError error) {
        return [this, error](const std::string& text) {
            if (!documentTaken_) {
                documentTaken_ = true;
                handleError(error, text);
            }
        };
    };
    const auto onWriterError = [this](SettingsError error) {
        return [this, error](const std::string& text) { handleError(error, text); };
    };
    connections_.add(xmlReader_.connect(onTree));
    connections_.add(xmlWriter_.connect(onBytes));
    connections_.add(xmlReader_.connectError(onReaderError(SettingsError::XML_PARSE_FAILED)));
    connections_.add(xmlWriter_.connectError(onWriterError(SettingsError::XML_WRITE_FAILED)));
    connections_.add(jsonReader_.connect(onTree));
    connections_.add(jsonWriter_.connect(onBytes));
    connections_.add(jsonReader_.connectError(onReaderError(SettingsError::JSON_PARSE_FAILED)));
    connections_.add(jsonWriter_.connectError(onWriterError(SettingsError::JSON_WRITE_FAILED)));
}

SettingsAnswer SettingsDocument::handle(std::int64_t command, std::int64_t format, const std::string& bytes) {
    answer_ = SettingsAnswer{};
    documentTaken_ = false;
    command_ = command;
    format_ = format;
    const std::vector<unsigned char> chunk(bytes.begin(), bytes.end());
    if (format == XML) {
        xmlReader_.slot(chunk);
    } else if (format == JSON) {
        jsonReader_.slot(chunk);
    } else {
        handleError(SettingsError::INVALID_MESSAGE_SCHEMA, "Unsupported Settings stream format");
        return answer_;
    }
    // An empty stream or a document cut short leaves the readers waiting for the rest, which never
    // comes: the request failed, and nothing was read or written.
    if (!documentTaken_) {
        handleError(format == XML ? SettingsError::XML_PARSE_FAILED : SettingsError::JSON_PARSE_FAILED,
                    bytes.empty() ? "Empty settings document" : "Incomplete settings document");
    }
    return answer_;
}

void SettingsDocument::handleMessage(const pt::ptree& tree) {
    RequestMessage request(tree);
    ResponseMessage response{pt::ptree()};
    try {
        std::string templateFile;
        access_.withStore(
            [&templateFile](SettingsManager& store) { templateFile = store.get<std::string>(TEMPLATE_KEY); });
        validator_.reset(templateFile);
        request.command = command_;
        if (command_ == 0) {
            handleError(SettingsError::INVALID_MESSAGE_SCHEMA, "Unsupported Settings Command");
            return;
        }
        if (command_ != GET && !tree.get_child_optional(SettingsMessage::ROOT_NODE)) {
            handleError(SettingsError::INVALID_MESSAGE_SCHEMA, "");
            return;
        }
        if (!validator_.validate(request)) {
            throw std::runtime_error(validator_.getLastError());
        }
    } catch (const std::exception& e) {
        handleError(SettingsError::INVALID_MESSAGE_SCHEMA, e.what());
        return;
    }
    if (command_ == SET) {
        handleValidatedSetMessage(request);
    } else if (command_ == GET) {
        handleValidatedGetMessage(request, response);
    }
}

void SettingsDocument::handleValidatedGetMessage(const RequestMessage& request, ResponseMessage& response) {
    try {
        std::vector<std::string> childPaths;
        for (const auto& [path, value] : request.getSettingPaths(SettingsMessage::ROOT_NODE)) {
            for (const std::string& child : validator_.getChildPaths(path, true)) {
                childPaths.push_back(child);
            }
        }
        // Read under the manager's mutex: another family may rebuild the pipeline meanwhile.
        access_.withStore([&](SettingsManager& store) {
            for (const std::string& child : childPaths) {
                try {
                    response.addValue(child, store.get<std::string>(storeKey(child)));
                } catch (const std::runtime_error& e) {
                    getLogger().warnStream() << "Cannot validate " << e.what();
                }
            }
        });
        if (answer_.status != 0) {
            return;
        }
        answer_.echo = true;
        answer_.command = command_;
        answer_.format = format_;
        validator_.decorate(response);
        if (format_ == XML) {
            xmlWriter_.slot(xmlForm(response.tree()));
        } else {
            jsonWriter_.slot(response.tree());
        }
    } catch (const std::exception& e) {
        handleError(SettingsError::REQUEST_HANDLING_FAILED, e.what());
    }
}

void SettingsDocument::handleValidatedSetMessage(const RequestMessage& request) {
    if (!writable(access_.currentSettingsFile())) {
        handleError(SettingsError::REQUEST_HANDLING_FAILED, "Settings file permission error.");
        answer_.result = false;
        return;
    }
    const SettingsAccess::Pairs pairs = request.getSettingPaths(SettingsMessage::ROOT_NODE);
    std::string failure;
    // The backup, the save and the restore under one hold of the manager's mutex.
    access_.withStore([&](SettingsManager& store) {
        const SettingsManager backup(store);
        try {
            access_.save(pairs);
        } catch (const std::exception& e) {
            store = backup;
            failure = e.what();
            if (failure.empty()) {
                failure = "saving the settings failed";
            }
        }
    });
    if (!failure.empty()) {
        handleError(SettingsError::REQUEST_HANDLING_FAILED, failure);
        answer_.result = false;
        return;
    }
    answer_.result = access_.rebuild();
    if (!*answer_.result) {
        handleError(SettingsError::REQUEST_HANDLING_FAILED, access_.lastError());
    }
}

void SettingsDocument::handleError(SettingsError error, const std::string& detail) {
    const std::string text = settingsErrorPrefix(static_cast<int>(error)) + detail;
    getLogger().errorStream() << text;
    answer_.status = STATUS_ABORTED;
    answer_.text = text;
    answer_.stream.reset();  // a failure answers its status alone
}

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
