/*
 * Checks the context through what arrives in the message board's contract. That contract is one
 * instance for the whole process, so what one test sets there stays for the next.
 */
#include <http_utils/PellinAuthContext.h>

#include <gtest/gtest.h>

#include <core/ConvertIP.h>
#include <message_board/CyberSecurityContract.h>

using namespace varnello;

// An admitted IPv4 address reaches the gRPC check in the form it uses with the IPv6 switch on.
TEST(AuthContextTest, AdmissionCoversTheMappedFormOfAnIpv4Address) {
    std::string error;
    ASSERT_TRUE(ip_format::ConvertIP::setV6Protocol(error)) << error;
    auto& contract = messaging::CyberSecurityContract::instance();
    contract.updateSecureMode(1);
    http_utils::PellinAuthContext context;
    context.setSecureIP("10.9.8.7", true);
    EXPECT_TRUE(contract.isIpSecured("10.9.8.7"));
    EXPECT_TRUE(contract.isIpSecured(ip_format::ConvertIP::toIPv6WithOutBrackets("10.9.8.7")));
    context.setSecureIP("10.9.8.7", false);
    EXPECT_FALSE(contract.isIpSecured("10.9.8.7"));
    EXPECT_FALSE(contract.isIpSecured(ip_format::ConvertIP::toIPv6WithOutBrackets("10.9.8.7")));
    // A text that is no address is still admitted just as it stands.
    context.setSecureIP("not an address", true);
    EXPECT_TRUE(contract.isIpSecured("not an address"));
}

TEST(AuthContextTest, TokensComeFromTheProviderAndReachTheContract) {
    http_utils::PellinAuthContext context;
    int made = 0;
    context.setDesiredAuthMode(1, [&made] {
        http_utils::PellinSecurityToken token;
        // Each call fills the token with the next number, 1 and then 2, so that a renewal shows as
        // a difference.
        token.bytes.fill(static_cast<std::uint8_t>(++made));
        return token;
    });
    // The provider is called although renew is false, since the context has no token so far.
    const auto first = context.validateToken(false);
    EXPECT_EQ(context.validateToken(false), first) << "read, not renewed";
    EXPECT_EQ(messaging::CyberSecurityContract::instance().getSecurityToken(), first.bytes);
    EXPECT_FALSE(context.validateToken(true) == first) << "renewed";
    context.shutDown();
    EXPECT_FALSE(messaging::CyberSecurityContract::instance().getSecurityToken());
    // The first token and the renewal account for both calls; the repeated read and shutDown made
    // none.
    EXPECT_EQ(made, 2);
}
