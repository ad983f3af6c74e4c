// The parameter readers of the "PTZ" commands: the number lists (counts, non-numbers, numbers that
// are not finite), the point and follow requests from parameters and from whole command texts, the
// missing "params", and the address and name checks of the commands that add or edit a camera.

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <camera_ptz/processor/CommandReaders.h>
#include <logging_manager/testing/LogCapture.h>

#include "CommandTestSupport.h"

using namespace ptz_camera;
using boost::property_tree::ptree;
using ptz_test::parseJson;

namespace {

// The text of what the call threw, prefixed by its kind; "none" when it threw nothing.
std::string thrown(const std::function<void()>& call) {
    // The Boost exceptions derive from std::runtime_error, so that handler must come last or it
    // would take them all and the kind would be lost. Exceptions outside this family are not
    // caught and fail the test.
    try {
        call();
    } catch (const boost::property_tree::json_parser_error& e) {
        return std::string("json: ") + e.what();
    } catch (const boost::property_tree::ptree_bad_path& e) {
        return std::string("path: ") + e.what();
    } catch (const boost::property_tree::ptree_bad_data& e) {
        return std::string("data: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime: ") + e.what();
    }
    return "none";
}

// Searching backwards from position 0 can match only at the very start, so the rest of a long text
// is not scanned.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

TEST(CommandReadersTest, NumberListsTakeExactlyTheirCountOfFiniteNumbers) {
    struct Case {
        const char* name;
        const char* list;
        // A prefix is enough: it fixes the kind of error, while the wording after "data: " belongs
        // to Boost.
        const char* xyz;  // what xyz_unpack throws, by prefix
        const char* xy;   // what xy_unpack throws, by prefix
    };
    // The count is checked before the values. A list of three with a word in it therefore fails in
    // xyz_unpack on the word ("data") but in xy_unpack on the count ("json"). The value 1e39 fits
    // a double but is above the largest float, about 3.4e38, so xy_unpack refuses it.
    const std::vector<Case> cases = {
        {"three numbers", "[1.5, -2, 3e2]", "none", "json: <unspecified file>: XY node size is not 2"},
        {"two numbers", "[1, 2]", "json: <unspecified file>: XYZ node size is not 3", "none"},
        {"four numbers", "[1, 2, 3, 4]", "json: <unspecified file>: XYZ node size is not 3",
         "json: <unspecified file>: XY node size is not 2"},
        {"empty list", "[]", "json: <unspecified file>: XYZ node size is not 3",
         "json: <unspecified file>: XY node size is not 2"},
        {"a single number", "7", "json: <unspecified file>: XYZ node size is not 3",
         "json: <unspecified file>: XY node size is not 2"},
        {"a word among three", "[1, \"left\", 3]", "data: ", "json: "},
        {"a list inside", "[1, [2], 3]", "data: ", "json: "},
        {"not a number", "[\"nan\", 1, 2]", "data: ", "json: "},
        {"infinite", "[\"inf\", 1]", "json: ", "data: "},
        {"too large for a float", "[1e39, 1]", "json: ", "data: "},
    };
    for (const Case& c : cases) {
        // The list is wrapped in an object and taken out again by its key, so that the readers get
        // the node they would find in a command. A single number is a node without children, so
        // its count is 0.
        const ptree node = parseJson(std::string("{\"v\": ") + c.list + "}").get_child("v");
        EXPECT_TRUE(startsWith(thrown([&] { xyz_unpack(node); }), c.xyz)) << c.name;
        EXPECT_TRUE(startsWith(thrown([&] { xy_unpack(node); }), c.xy)) << c.name;
    }
    // The two readers differ in type as well as in count: three doubles against two floats. The
    // values chosen are exact in binary, so plain equality works.
    EXPECT_EQ(xyz_unpack(parseJson("{\"v\": [1.5, -2, 3e2]}").get_child("v")), (std::vector<double>{1.5, -2.0, 300.0}));
    EXPECT_EQ(xy_unpack(parseJson("{\"v\": [0.25, 8]}").get_child("v")), (std::vector<float>{0.25F, 8.0F}));
}

TEST(CommandReadersTest, PointRequestNeedsItsThreeKeys) {
    struct Case {
        const char* name;
        const char* params;
        const char* error;  // prefix of what is thrown
    };
    // A missing key and a bad value give different kinds of error: "path" names the key that is
    // absent, "data" tells that the text could not be converted.
    const std::vector<Case> cases = {
        {"whole", R"({"ip": "10.0.0.7", "xyz": [1, 2.5, -3], "zoom": 4})", "none"},
        {"no ip", R"({"xyz": [1, 2, 3], "zoom": 4})", "path: No such node (ip)"},
        {"no xyz", R"({"ip": "10.0.0.7", "zoom": 4})", "path: No such node (xyz)"},
        {"no zoom", R"({"ip": "10.0.0.7", "xyz": [1, 2, 3]})", "path: No such node (zoom)"},
        {"two coordinates", R"({"ip": "10.0.0.7", "xyz": [1, 2], "zoom": 4})",
         "json: <unspecified file>: XYZ node size is not 3"},
        {"zoom a word", R"({"ip": "10.0.0.7", "xyz": [1, 2, 3], "zoom": "wide"})", "data: "},
    };
    for (const Case& c : cases) {
        const CommandParams params(parseJson(c.params));
        EXPECT_TRUE(startsWith(thrown([&] { from_json_PointCamera(params); }), c.error)) << c.name;
    }
    // Reuses the first case, the complete one, so its values are checked as well as the absence of
    // an error. It must stay first in the list.
    const PointCameraStruct point = from_json_PointCamera(CommandParams(parseJson(cases[0].params)));
    EXPECT_EQ(point.ip, "10.0.0.7");
    EXPECT_EQ(point.x, 1.0);
    EXPECT_EQ(point.y, 2.5);
    EXPECT_EQ(point.z, -3.0);
    EXPECT_EQ(point.zoom, 4.0);

    // With no parameters at all the reader does not throw but returns an empty address and zeros.
    // Refusing such a command is the task of requireCommandParams().
    const PointCameraStruct none = from_json_PointCamera(CommandParams());
    EXPECT_TRUE(none.ip.empty());
    EXPECT_EQ(none.x + none.y + none.z + none.zoom, 0.0);
}

TEST(CommandReadersTest, FollowRequestTakesAnUnsignedIdAndATruthValue) {
    struct Case {
        const char* name;
        const char* params;
        const char* error;
        std::uint64_t id;
        bool on;
    };
    // The property tree stores values as text, so 42 and "42" read alike. The largest id is 2^64 -
    // 1; one more is refused instead of wrapping to 0, and -1 is refused instead of turning into
    // that largest id. For the truth value, 1 is accepted but "yes" is not.
    const std::vector<Case> cases = {
        {"follow", R"({"ip": "10.0.0.7", "id": 42, "on": true})", "none", 42, true},
        {"stop by text", R"({"ip": "10.0.0.7", "id": "42", "on": "false"})", "none", 42, false},
        {"largest id", R"({"ip": "10.0.0.7", "id": "18446744073709551615", "on": 1})", "none", 18446744073709551615ULL,
         true},
        {"negative id", R"({"ip": "10.0.0.7", "id": -1, "on": true})", "data: ", 0, false},
        {"id a word", R"({"ip": "10.0.0.7", "id": "person", "on": true})", "data: ", 0, false},
        {"id too large", R"({"ip": "10.0.0.7", "id": "18446744073709551616", "on": true})", "data: ", 0, false},
        {"on a word", R"({"ip": "10.0.0.7", "id": 42, "on": "yes"})", "data: ", 0, false},
        {"no on", R"({"ip": "10.0.0.7", "id": 42})", "path: No such node (on)", 0, false},
        {"no id", R"({"ip": "10.0.0.7", "on": true})", "path: No such node (id)", 0, false},
        {"no ip", R"({"id": 42, "on": true})", "path: No such node (ip)", 0, false},
    };
    for (const Case& c : cases) {
        const CommandParams params(parseJson(c.params));
        EXPECT_TRUE(startsWith(thrown([&] { from_json_SetCameraFollowObject(params); }), c.error)) << c.name;
        // Reads a second time to look at the values; a refused case has none to compare.
        if (std::string(c.error) == "none") {
            const SetCameraFollowObjectStruct request = from_json_SetCameraFollowObject(params);
            EXPECT_EQ(request.ip, "10.0.0.7") << c.name;
            EXPECT_EQ(request.id, c.id) << c.name;
            EXPECT_EQ(request.on, c.on) << c.name;
        }
    }
    // As with the point request, missing parameters give an empty request: no address, id 0, and
    // off.
    const SetCameraFollowObjectStruct none = from_json_SetCameraFollowObject(CommandParams());
    EXPECT_TRUE(none.ip.empty());
    EXPECT_EQ(none.id, 0U);
    EXPECT_FALSE(none.on);
}

TEST(CommandReadersTest, WholeCommandTextsAreReadFromTheirParams) {
    // Passing a std::string selects the overload that parses the whole command and looks for
    // command.params.
    const PointCameraStruct point =
        from_json_PointCamera(std::string(R"({"group": "PTZ", "command": {"id": "PointCamera", "params": )"
                                          R"({"ip": "::1", "xyz": [4, 5, 6], "zoom": 0}}})"));
    EXPECT_EQ(point.ip, "::1");
    EXPECT_EQ(point.z, 6.0);
    // This text has neither a group nor a command id, and the reader accepts it, since it looks
    // only at the parameters.
    const SetCameraFollowObjectStruct request = from_json_SetCameraFollowObject(
        std::string(R"({"command": {"params": {"ip": "10.0.0.9", "id": 7, "on": false}}})"));
    EXPECT_EQ(request.ip, "10.0.0.9");
    EXPECT_EQ(request.id, 7U);

    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // The last case opens 100000 brackets. It must end in a parser error; recursion without a
    // limit could use up the stack on such a text.
    const std::vector<Case> cases = {
        {"no params", R"({"command": {"id": "PointCamera"}})", "path: No such node (command.params)"},
        {"no JSON", "PointCamera 1 2 3", "json: "},
        {"nested too deeply", std::string(R"({"command": {"params": )") + std::string(100000, '[') + "}}", "json: "},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(startsWith(thrown([&] { from_json_PointCamera(c.text); }), c.error)) << c.name;
        EXPECT_TRUE(startsWith(thrown([&] { from_json_SetCameraFollowObject(c.text); }), c.error)) << c.name;
    }
}

TEST(CommandReadersTest, MissingParamsAreLoggedAndThrown) {
    // The list is compared as a whole further down, so errors logged by earlier tests must be
    // gone.
    LogCapture::instance().clear();
    // The third argument, the list of expected parameters, goes into the log line only; the
    // exception text is the same with and without it.
    EXPECT_EQ(thrown([] { requireCommandParams(CommandParams(), "SetHomePos", " [ip]"); }),
              "json: <unspecified file>: parameters node empty");
    EXPECT_EQ(thrown([] { requireCommandParams(CommandParams(), "GetCameras"); }),
              "json: <unspecified file>: parameters node empty");
    const std::vector<std::string> errors = LogCapture::instance().messagesOf("error", "PTZ Camera Processor");
    EXPECT_EQ(errors, (std::vector<std::string>{"SetHomePos call must have parameters [ip]",
                                                "GetCameras call must have parameters"}));
    // A tree without entries is still a tree: only missing parameters are refused, not empty ones.
    const CommandParams empty{ptree()};
    // Comparing addresses shows that the caller gets a reference to its own tree and not a copy,
    // so the result must not outlive the parameters.
    EXPECT_EQ(&requireCommandParams(empty, "GetCameras"), &*empty);
}

TEST(CommandReadersTest, AnOnvifCameraIsReachedAtAPlainIpAddress) {
    struct Case {
        const char* name;
        const char* type;
        const char* address;
        bool refused;
    };
    // For ONVIF a port, brackets or a path around an otherwise good address is enough to be
    // refused. The plug-in type may use a host name with a port. An empty address passes here so
    // that another check can report it as missing.
    const std::vector<Case> cases = {
        {"IPv4", "ONVIF", "10.0.0.1", false},
        {"IPv6", "onvif", "::1", false},
        {"host name", "ONVIF", "camera.local", true},
        {"IPv4 with port", "ONVIF", "10.0.0.1:8080", true},
        {"IPv6 in brackets", "ONVIF", "[::1]", true},
        {"address with a path", "ONVIF", "10.0.0.1/x", true},
        {"plug-in with host and port", "vapix", "camera.local:8080", false},
        {"empty, left to the mandatory check", "ONVIF", "", false},
    };
    for (const Case& c : cases) {
        const std::string outcome = thrown([&] { validateCameraAddress("AddCamera", CameraType(c.type), c.address); });
        // The outcome is printed on failure, as the flag alone would not tell which error came.
        EXPECT_EQ(outcome != "none", c.refused) << c.name << ": " << outcome;
        if (c.refused) {
            EXPECT_TRUE(startsWith(outcome, std::string("runtime: AddCamera: ip:'") + c.address + "' is no IP address"))
                << c.name;
        }
    }
}

TEST(CommandReadersTest, ACameraCannotTakeTheNameOfAnotherFrame) {
    // "lidar1" is a frame nobody of the set owns; "cam1" is a camera's own frame.
    const auto foreign = [](const std::string& name) { return name == "lidar1"; };
    struct Case {
        const char* name;
        const char* camera;
        bool refused;
    };
    // "world" is refused although the predicate does not know it, so that name is checked
    // separately. Upper and lower case differ, which is why "World" is free.
    const std::vector<Case> cases = {
        {"the world", "world", true},
        {"a LiDAR's frame", "lidar1", true},
        {"its own frame", "cam1", false},
        {"a new name", "cam2", false},
        {"the world in capitals, another frame", "World", false},
        {"empty, left to the mandatory check", "", false},
    };
    for (const Case& c : cases) {
        const std::string outcome = thrown([&] { validateCameraName("EditCamera", c.camera, foreign); });
        EXPECT_EQ(outcome != "none", c.refused) << c.name << ": " << outcome;
        if (c.refused) {
            // The message must begin with the command and the name in question, so that the sender
            // can tell what was refused.
            EXPECT_TRUE(startsWith(outcome, std::string("runtime: EditCamera: name:'") + c.camera + "'")) << c.name;
        }
    }
    // Without a predicate the world's name is still refused. Calling the empty function would
    // throw std::bad_function_call, which thrown() does not catch, so the test also shows that it
    // is not called for this name.
    EXPECT_NE(thrown([] { validateCameraName("AddCamera", "world", nullptr); }), "none");
}
