/*
 * Checks by tables the status names used in log texts, the rule that decides whether a client may
 * make a call, and the wording of a refusal.
 */
#include <gtest/gtest.h>

#include <string>

#include <pellin_application/grpc_server/CallTypes.h>
#include <pellin_application/grpc_server/GrpcServerRequest.h>

namespace {

using namespace varnello::pellin::grpc_server;

TEST(CallTypesTest, EveryStatusPrintsItsOwnName) {
    struct Case {
        CallStatus status;
        const char* text;
    };
    const Case cases[] = {
        {CREATE, "CREATE"},
        {READ_READY, "READ_READY"},
        {WRITE_READY, "WRITE_READY"},
        {CONTINUE_WRITE, "CONTINUE_WRITE"},
        {CONTINUE_PROCESS, "CONTINUE_PROCESS"},
        {FINISH_READY, "FINISH_READY"},
        {FINISH, "FINISH"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(callStatusText(c.status), c.text) << static_cast<int>(c.status);
    }
    // A number outside the enum yields a text and not a null pointer, so the result can be printed
    // without a check.
    EXPECT_STREQ(callStatusText(static_cast<CallStatus>(42)), "UNKNOWN");
}

TEST(CallTypesTest, PermissionRule) {
    struct Case {
        const char* name;
        int permission;
        const char* client;
        const char* owner;
        bool granted;
    };
    // MONITOR needs just a non-empty id; CONFIGURE also needs that id to equal the owner. The row
    // without id and owner matters because two empty strings are equal and must still be denied. A
    // permission of 7 is denied even to the owner.
    const Case cases[] = {
        {"monitor with an id", MONITOR, "a", "", true},
        {"monitor without an id", MONITOR, "", "", false},
        {"configure by the owner", CONFIGURE, "a", "a", true},
        {"configure by another client", CONFIGURE, "b", "a", false},
        {"configure with nobody in configure mode", CONFIGURE, "a", "", false},
        {"configure without an id and no owner", CONFIGURE, "", "", false},
        {"a value outside the enum", 7, "a", "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(permits(c.permission, c.client, c.owner), c.granted) << c.name;
    }
}

TEST(CallTypesTest, RefusalTextKeepsTheBlankOfAnEmptyId) {
    EXPECT_EQ(permissionRefusal("", "GetServerStateCall"),
              "Client  doesn't have enough permission for GetServerStateCall");
    EXPECT_EQ(permissionRefusal("c1", "AddZoneCall"), "Client c1 doesn't have enough permission for AddZoneCall");
}

}  // namespace
