/*
 * Checks the account addresses the page opens. The sign-in address is chosen by loginType and
 * carries the language and a percent-encoded return address; logout has its own address.
 * AccountConfiguration picks production, pre-production or overridden hosts. The tests also cover
 * how auth links reach the page and how tokens are stored in the shared container for the other
 * programs.
 */
#include "tests/unit/mainapp/MainAppFixture.h"

#include "Tralivo/AccountAddresses.h"

namespace tralivo::testing {
namespace {

const std::string kSite = "https://account.tralivo.app";

TEST_F(MainAppTest, SignInAddressForEMail) {
    container->setValue(rawValue(SharedSettingsKey::AppleLanguages), Value("fr"));
    start();
    // With the stored language fr, loginType 1 opens the e-mail login. eventLocation 7 appears in
    // the return address twice, as eventLocation and as state.
    command("register", Value(Dictionary{{"loginType", Value(1)}, {"eventLocation", Value(7)}}));
    EXPECT_EQ(workspace.openedURLs,
              std::vector<std::string>{
                  kSite + "/Account/Login?lang=fr&returnUrl=https%3A%2F%2Fwww.tralivo.app%2FTralivoApp%2FAuth%3Fuilang%3Dfr"
                          "%26origin%3Ddesktopappmac%26eventLocation%3D7%26state%3D7&loginType=email"});
}

TEST_F(MainAppTest, SignInAddressesByLoginType) {
    const std::string back =
        "&returnUrl=https%3A%2F%2Fwww.tralivo.app%2FTralivoApp%2FAuth%3Fuilang%3Den%26origin%3Ddesktopappmac"
        "%26eventLocation%3D2%26state%3D2";
    struct Case {
        std::optional<Value> data;
        std::optional<std::string> expected;
    };
    // Types 2 to 5 pick Facebook, Google, sign-up and Apple, and -1 logs out. An unknown type, an
    // empty dictionary or no data open the bare site. A string type, a fractional eventLocation or
    // data that is not a dictionary open nothing.
    const std::vector<Case> cases = {
        {Value(Dictionary{{"loginType", Value(2)}, {"eventLocation", Value(2)}}),
         kSite + "/Account/ExternalLogin?handler=Challenge&provider=Facebook&lang=en" + back + "&loginType=facebook"},
        {Value(Dictionary{{"loginType", Value(3)}, {"eventLocation", Value(2)}}),
         kSite + "/Account/ExternalLogin?handler=Challenge&provider=Google&lang=en" + back + "&loginType=google"},
        {Value(Dictionary{{"loginType", Value(4)}, {"eventLocation", Value(2)}}),
         kSite + "/Account/Register?lang=en" + back + "&loginType=signup"},
        {Value(Dictionary{{"loginType", Value(5)}, {"eventLocation", Value(2)}}),
         kSite + "/Account/ExternalLogin?handler=Challenge&provider=Apple&lang=en" + back + "&loginType=apple"},
        {Value(Dictionary{{"loginType", Value(-1)}}), kSite + "/logout"},
        {Value(Dictionary{{"loginType", Value(9)}}), kSite},
        {Value(Dictionary{}), kSite},
        {std::nullopt, kSite},
        {Value(Dictionary{{"loginType", Value("1")}}), std::nullopt},
        {Value(Dictionary{{"eventLocation", Value(1.5)}}), std::nullopt},
        {Value("1"), std::nullopt},
    };
    start();
    for (const auto& c : cases) {
        workspace.openedURLs.clear();
        command("register", c.data);
        EXPECT_EQ(workspace.openedURLs, c.expected ? std::vector<std::string>{*c.expected} : std::vector<std::string>{})
            << (c.data ? c.data->describe() : "no data");
    }
    workspace.openedURLs.clear();
    command("logout");
    EXPECT_EQ(workspace.openedURLs, std::vector<std::string>{kSite + "/logout"});
}

// Without settings, and even with no store at all, the production hosts are used;
// AccountPreProduction switches both hosts.
TEST(AccountConfigurationTest, ProductionPreProductionAndOverrides) {
    sim::FakeSettingsDatabase database;
    auto store = database.openSuite(kSharedContainerSuiteName);
    auto c = AccountConfiguration::read(store.get());
    EXPECT_EQ(c.siteBaseURL, "https://account.tralivo.app");
    EXPECT_EQ(c.returnHost, "www.tralivo.app");
    EXPECT_EQ(AccountConfiguration::read(nullptr).siteBaseURL, "https://account.tralivo.app");

    store->setValue("AccountPreProduction", Value(true));
    c = AccountConfiguration::read(store.get());
    EXPECT_EQ(c.siteBaseURL, "https://account-preprod.tralivo.app");
    EXPECT_EQ(c.returnHost, "preprod.tralivo.app");

    store->setValue("AccountPreProduction", Value(false));
    store->setValue("AccountSiteBaseURL", Value("https://accounts.example.org/"));
    store->setValue("AccountReturnHost", Value(""));
    c = AccountConfiguration::read(store.get());
    // The override loses its trailing slash so that paths join cleanly, and the empty return host
    // falls back to the production one.
    EXPECT_EQ(c.siteBaseURL, "https://accounts.example.org");
    EXPECT_EQ(c.returnHost, "www.tralivo.app");
    EXPECT_EQ(accountAddress(c, -1, 0, "en"), "https://accounts.example.org/logout");
}

// Reserved characters, percent, space and brackets are encoded, while unreserved marks and
// non-ASCII UTF-8 bytes pass unchanged.
TEST(AccountAddressesTest, ReturnAddressEncodingTouchesOnlyItsSet) {
    EXPECT_EQ(encodedReturnAddress("a!*'();:@&=+$,/?%#[] z-._~\xC3\xA9"),
              "a%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20z-._~\xC3\xA9");
}

TEST_F(MainAppTest, SignInReturnReachesThePage) {
    start();
    // Only the first auth link of a batch reaches the page: %2B becomes a plus, and the backtick
    // is escaped for the template literal.
    controller->openURLs({"tralivo://auth?RefreshToken=abc%2Bd`ef&state=3", "tralivo://auth?RefreshToken=second&state=4"});
    time.runUntilIdle();
    EXPECT_EQ(scripts(), std::vector<std::string>{"tralivoAuth(`abc+d\\`ef`, `3`)"});

    scripts().clear();
    controller->openURLs({});
    controller->openURLs({"tralivo://open?text=hello"});
    // "RefreshToken" present, but not as a query item: an empty token stops.
    controller->openURLs({"tralivo://auth/RefreshToken?state=5"});
    // The query key is matched by case, so a lower-case name gives no token.
    controller->openURLs({"tralivo://auth?refreshtoken=x&state=5"});
    time.runUntilIdle();
    EXPECT_TRUE(scripts().empty());

    // The local notification itself, as other parts of the program post it.
    controller->localNotifications().post(
        {"auth", std::nullopt, Dictionary{{"RefreshToken", Value("t")}, {"EventLocation", Value(8)}}});
    time.runUntilIdle();
    EXPECT_TRUE(scripts().empty());
}

TEST_F(MainAppTest, TokensAreStoredForTheOtherPrograms) {
    start();
    // The access token is not a string, so it is stored as an empty string; the other two are
    // stored as given.
    command("GASAuth", Value(Dictionary{{"accessToken", Value(5)}, {"refreshToken", Value("r1")}, {"deviceId", Value("d1")}}));
    Dictionary expected{{"TralivoAccessToken", Value("")}, {"TralivoRefreshToken", Value("r1")}, {"DeviceId", Value("d1")}};
    EXPECT_EQ(database.committedValueForTesting(kSharedContainerSuiteName, "GASAuth"), Value(expected));
    // Without a dictionary the stored tokens stay.
    command("GASAuth", Value("x"));
    command("GASAuth");
    EXPECT_EQ(database.committedValueForTesting(kSharedContainerSuiteName, "GASAuth"), Value(expected));
    // Sign-out: the page reports empty tokens.
    command("GASAuth", Value(Dictionary{}));
    EXPECT_EQ(database.committedValueForTesting(kSharedContainerSuiteName, "GASAuth"),
              Value(Dictionary{{"TralivoAccessToken", Value("")}, {"TralivoRefreshToken", Value("")}, {"DeviceId", Value("")}}));
}

}  // namespace
}  // namespace tralivo::testing
