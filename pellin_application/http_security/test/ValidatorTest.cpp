/*
 * Runs names and passwords through the credential policy and compares both the verdict and the
 * message. A table covers the verdicts, with a flag in each row choosing the password or the name
 * check. The exact messages follow on a single validator, which shows that a new failure replaces
 * the text of the one before.
 */
#include <pellin_application/http_security/Validator.h>

#include <gtest/gtest.h>

using varnello::credentials::Validator;

TEST(ValidatorTest, PolicyCases) {
    struct Case {
        const char* name;
        bool password;
        std::string text;
        std::string user;
        bool valid;
    };
    // Most refused rows break a single rule: "Ab1#efg" has all four kinds of character but is one
    // short of eight. The user name is looked for without regard to case, so ADMIN1 counts as
    // admin1.
    const Case cases[] = {
        {"three-letter name", false, "abc", "", false},
        {"six-letter name", false, "abcdef", "", true},
        {"name with a blank", false, "abc def", "", false},
        {"name with a TAB", false, "abc\tdefg", "", false},
        {"name with a colon", false, "abc:defg", "", false},
        {"Latin-1 name", false, "acc-\xe9t\xe9x", "", false},
        {"UTF-8 name", false, "acc-\xc3\xa9t\xc3\xa9x", "", true},
        {"good password", true, "Ab1#efgh", "", true},
        {"no special", true, "Ab1cefgh", "", false},
        {"seven characters", true, "Ab1#efg", "", false},
        {"holds the name in other case", true, "Ab1#ADMIN1x", "admin1", false},
        {"password with a blank", true, "Ab1# efgh", "", false},
    };
    for (const Case& c : cases) {
        // A new validator for each row keeps an earlier error out of the failure text.
        Validator validator;
        const bool valid = c.password ? validator.validatePassword(c.text, c.user) : validator.validateUserName(c.text);
        EXPECT_EQ(valid, c.valid) << c.name << ": " << validator.errorMessage();
    }
    Validator validator;
    EXPECT_FALSE(validator.validateUserName("abc"));
    EXPECT_EQ(validator.errorMessage(), "Username must have no spaces , at least 6  character(s)");
    EXPECT_FALSE(validator.validateUserName("\xff\xfe-uuid"));
    EXPECT_EQ(validator.errorMessage(), "Username must be UTF-8 text");
    // The message lists the whole policy, not just what failed: "x" has a lowercase letter and
    // does not contain admin1, yet both rules are named.
    EXPECT_FALSE(validator.validatePassword("x", "admin1"));
    EXPECT_EQ(validator.errorMessage(),
              "Password must have no spaces , at least 8  character(s), at least 1 uppercase character(s), at least 1 "
              "lowercase character(s), at least 1 digit character(s), at least 1 special character(s), must not "
              "include username.");
}
