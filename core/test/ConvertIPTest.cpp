/*
 * Pins down how ConvertIP splits, normalises, recognises and formats address texts. The first two
 * tests run tables of inputs and expected texts, the others check single calls, including
 * refusals. The last test switches on a flag shared by the whole process and does not reset it, so
 * a test that needs the flag clear has to run before it.
 */
#include <core/ConvertIP.h>

#include <gtest/gtest.h>

#include <stdexcept>

using varnello::ip_format::ConvertIP;

// A text without a recognised port comes back whole, with the word undefined as its port. Nine
// groups cannot be one IPv6 address, so in 2001:db8:0:0:0:0:0:1:5000 the last is the port, whereas
// 2001:db8::1:5000 stays whole.
TEST(ConvertIP, SplitsAddressAndPort) {
    struct Case {
        std::string text;
        std::string address;
        std::string port;
    };
    const Case cases[] = {
        {"192.168.1.10:5000", "192.168.1.10", "5000"},
        {"sensor-1:2368", "sensor-1", "2368"},
        {"::ffff:192.168.1.10:5000", "::ffff:192.168.1.10", "5000"},
        {"::1:5000", "::1", "5000"},
        {"2001:db8:0:0:0:0:0:1:5000", "2001:db8:0:0:0:0:0:1", "5000"},
        {"2001:db8::1:5000", "2001:db8::1:5000", "undefined"},
        {"192.168.1.10", "192.168.1.10", "undefined"},
        {"::1", "::1", "undefined"},
        {"[::1]:5000", "[::1]:5000", "undefined"},
        {"", "", "undefined"},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining rows run after a failure, and the streamed text tells which
        // row failed.
        EXPECT_EQ(ConvertIP::splitIPaddressFromString(c.text), c.address) << c.text;
        EXPECT_EQ(ConvertIP::splitPortFromString(c.text), c.port) << c.text;
    }
}

// The full form has eight groups of four digits: 2001:db8::1 names three groups, so five zero
// groups fill the gap. The rows for ::1, fe80::1, ff02::1 and the mapped addresses expect no
// expansion.
TEST(ConvertIP, NormalisesAddressTexts) {
    struct Case {
        std::string text;
        std::string full;
        std::string simplified;
    };
    const Case cases[] = {
        {"2001:db8::1", "2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8::", "2001:0db8:0000:0000:0000:0000:0000:0000", "2001:db8::"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"::1", "::1", "::1"},
        {"fe80::1", "fe80::1", "fe80::1"},
        {"ff02::1", "ff02::1", "ff02::1"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4", "1.2.3.4"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1", "10.0.0.1"},
        {"10.0.0.1", "10.0.0.1", "10.0.0.1"},
        // Only an IPv4-mapped address loses its IPv6 part, not one whose text merely looks alike.
        {"f::ffff:f", "000f:0000:0000:0000:0000:0000:ffff:000f", "f::ffff:f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertIP::unoptimizeIPv6Address(c.text), c.full) << c.text;
        EXPECT_EQ(ConvertIP::simplifyIPAddressFormat(c.text), c.simplified) << c.text;
    }
    EXPECT_EQ(ConvertIP::simplifyIPv4Address("::ffff:10.1.2.3"), "10.1.2.3");
    EXPECT_EQ(ConvertIP::simplifyIPv4Address("f::ffff:f"), "f::ffff:f");
}

TEST(ConvertIP, RecognisesAddressesWithoutResolving) {
    EXPECT_TRUE(ConvertIP::isIPAddress("10.0.0.1"));
    EXPECT_TRUE(ConvertIP::isIPAddress("fe80::1%1"));
    EXPECT_FALSE(ConvertIP::isIPAddress("localhost"));
    EXPECT_FALSE(ConvertIP::isIPAddress(""));
    EXPECT_FALSE(ConvertIP::isIPAddress("10.0.0.256"));
    // A numeric scope must read back: none below zero or past the range of a scope number.
    EXPECT_TRUE(ConvertIP::isIPAddress("fe80::1%2147483647"));
    // One more than 2147483647, the largest signed 32-bit number and the last scope accepted
    // above.
    EXPECT_FALSE(ConvertIP::isIPAddress("fe80::1%2147483648"));
    EXPECT_FALSE(ConvertIP::isIPAddress("::%20010003634"));
    EXPECT_FALSE(ConvertIP::isIPAddress("fe80::1%-3"));
    EXPECT_THROW(ConvertIP::makeIPAddressFromHost("fe80::1%-3"), std::runtime_error);
    EXPECT_TRUE(ConvertIP::isIPv4("127.0.0.1"));
    EXPECT_FALSE(ConvertIP::isIPv6("127.0.0.1"));
    EXPECT_TRUE(ConvertIP::isIPv6("::1"));
    // Unlike isIPAddress, these two accept a host name. Which family localhost resolves to depends
    // on the machine, so either will do.
    EXPECT_TRUE(ConvertIP::isIPv4("localhost") || ConvertIP::isIPv6("localhost"));
}

// The predicates answer false where the converting calls throw. The top-level domain .invalid is
// reserved, so the name is not expected to resolve on any network.
TEST(ConvertIP, RefusesEmptyAndUnresolvableNames) {
    for (const std::string text : {"", "no-such-host.invalid"}) {
        EXPECT_FALSE(ConvertIP::isIPv4(text)) << text;
        EXPECT_FALSE(ConvertIP::isIPv6(text)) << text;
        EXPECT_THROW(ConvertIP::makeIPAddressFromHost(text), std::runtime_error) << text;
        EXPECT_THROW(ConvertIP::toIPv6WithOutBrackets(text), std::runtime_error) << text;
        EXPECT_THROW(ConvertIP::simplifyIPAddressFormat(text), std::runtime_error) << text;
    }
}

TEST(ConvertIP, SocketFormsFollowTheIPv6Flag) {
    // Nothing else in this program sets the flag, so it starts clear.
    ASSERT_FALSE(ConvertIP::getV6Protocol());
    EXPECT_EQ(ConvertIP::toIPv6WithBrackets("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(ConvertIP::toIPv6WithOutBrackets("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(ConvertIP::toIPv6WithBrackets("::1"), "[::1]");
    EXPECT_EQ(ConvertIP::toIPv6WithOutBrackets("::1"), "::1");

    // A marker text, to show that a successful call leaves the error string alone.
    std::string error = "untouched";
    ASSERT_TRUE(ConvertIP::setV6Protocol(error));
    EXPECT_EQ(error, "untouched");
    // setV6Protocol can succeed and still leave the flag clear, in which case the mapped forms
    // below do not apply.
    if (!ConvertIP::getV6Protocol()) {
        GTEST_SKIP() << "this host cannot open dual-stack IPv6 sockets";
    }
    // With the flag set, an IPv4 address takes its IPv4-mapped form, while ::1 is IPv6 already and
    // looks the same as before.
    EXPECT_EQ(ConvertIP::toIPv6WithBrackets("10.0.0.1"), "[::ffff:10.0.0.1]");
    EXPECT_EQ(ConvertIP::toIPv6WithOutBrackets("10.0.0.1"), "::ffff:10.0.0.1");
    EXPECT_EQ(ConvertIP::toIPv6WithBrackets("::1"), "[::1]");
}
