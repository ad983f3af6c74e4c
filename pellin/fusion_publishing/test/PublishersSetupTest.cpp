/*
 * Checks how a PublishersSetup turns a settings tree into running publishers: message format,
 * length prefix, frequency, client bound and port, both on construction and when loadSettings runs
 * again on a live setup. Each test describes its publishers as Entry rows, which settingsOf passes
 * through section to become a SettingsManager. The tests then look at the result through the
 * setup's getters, with publisherOf mapping a kind number to its getter. Most entries ask for port
 * 0, so that the tests do not depend on a fixed port being free. The last test goes over real
 * sockets, with PortHolder occupying the port before a client process connects.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>

#include <logging_manager/testing/LogCapture.h>
#include <pellin/fusion_publishing/PublishersSetup.h>
#include <settings_manager/SettingsManager.h>

#include "LoopbackPair.h"
#include "PublisherClient.h"

using varnello::SettingsManager;
using varnello::pellin::TCPPublisher;
using namespace varnello::pellin::modules;
using WorldSetup = PublishersSetup<WorldPoint>;

namespace {

// One publisher entry as raw settings text. Values stay strings so that a case can hold odd
// spellings or invalid words, and an empty string means that the key is left out of the tree,
// which is how the defaults are tested.
struct Entry {
    // Implicit, so that the case tables below brace-initialise their entries.
    // NOLINTNEXTLINE(google-explicit-constructor)
    Entry(std::string name, std::string format = "", std::string port = "", std::string addDataSize = "",
          std::string networkByteOrder = "", std::string maxClients = "")
        : name(std::move(name)), format(std::move(format)), port(std::move(port)), addDataSize(std::move(addDataSize)),
          networkByteOrder(std::move(networkByteOrder)), maxClients(std::move(maxClients)) {}
    std::string name;
    std::string format;  // empty: no "Format"
    std::string port;    // empty: no "Port"
    // Given as text in several spellings: the cases use "true", "false" and "1".
    std::string addDataSize;
    std::string networkByteOrder;
    std::string maxClients;
};

// Builds the tree Settings / TCPPublishers / Publisher..., the dots in the path making nested
// nodes. An empty frequency leaves that key out, just as for the keys of an entry.
boost::property_tree::ptree section(const std::vector<Entry>& entries, const std::string& frequency = "") {
    boost::property_tree::ptree root;
    boost::property_tree::ptree& publishers = root.put_child("Settings.TCPPublishers", {});
    if (!frequency.empty()) {
        publishers.put("frequency", frequency);
    }
    for (const Entry& entry : entries) {
        // add_child appends a further node under the same name. put_child would replace the
        // earlier Publisher, leaving just the last entry of the list.
        boost::property_tree::ptree& node = publishers.add_child("Publisher", {});
        const std::pair<const char*, const std::string*> keys[] = {{"Name", &entry.name},
                                                                   {"Format", &entry.format},
                                                                   {"Port", &entry.port},
                                                                   {"AddDataSize", &entry.addDataSize},
                                                                   {"NetworkByteOrder", &entry.networkByteOrder},
                                                                   {"MaxClients", &entry.maxClients}};
        for (const auto& key : keys) {
            // This holds for Name too: an Entry with an empty name becomes a node with no Name
            // key, which the nameless case further down relies on.
            if (!key.second->empty()) {
                node.put(key.first, *key.second);
            }
        }
    }
    return root;
}

SettingsManager settingsOf(const std::vector<Entry>& entries, const std::string& frequency = "") {
    return SettingsManager(section(entries, frequency));
}

/// The publisher of a kind as its stream base, or null.
std::shared_ptr<TCPPublisher> publisherOf(const WorldSetup& setup, int kind) {
    // Kinds not named here, and any number that is no kind, end in the counter-line getter. A
    // newly added kind therefore needs its own case, or it would be tested against the wrong
    // publisher.
    switch (kind) {
    case PELLIN1_OBJECT_LIST:
        return setup.getTazmelTrackablePublisher();
    case DOVRIN_OBJECT_LIST:
        return setup.getTrackablesPublisher();
    case PELLIN1_ZONE_LIST:
        return setup.getZonesPublisher();
    case CONFIGURATION_CLIENT_DATA:
        return setup.getConfigurationClientPublisher();
    case MONITOR_CLIENT_DATA:
        return setup.getMonitorClientPublisher();
    case SENSOR_HEALTH_STATE:
        return setup.getSensorStatePublisher();
    case PELLIN1_STATE:
        return setup.getPellin1StatePublisher();
    default:
        return setup.getCounterLinesPublisher();
    }
}

/// Another program's listener on a free port, until closed.
class PortHolder {
public:
    // Binds with port 0, since the address is zero-initialised, so the system picks a free port.
    // getsockname then overwrites the address with the chosen one.
    PortHolder() : fd_(::socket(AF_INET6, SOCK_STREAM, 0)) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        socklen_t length = sizeof address;
        // The chain stops at the first failing call. The port number is read from the address only
        // after getsockname has filled it in; after an earlier failure it stays 0.
        const bool listening = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                               ::listen(fd_, 1) == 0 &&
                               ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        // Has to be an EXPECT: a fatal ASSERT returns from the function, which a constructor does
        // not allow.
        EXPECT_TRUE(listening);
        port_ = ntohs(address.sin6_port);
    }
    ~PortHolder() { close(); }
    // Two copies would own the same descriptor, and the second close could hit an unrelated file
    // that had been given the number since.
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    // Can be called more than once: the descriptor is set to -1, so the destructor does nothing
    // after an explicit close.
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int port() const { return port_; }

private:
    int fd_;
    // Keeps its value after close, so the freed port can still be named.
    int port_ = 0;
};

}  // namespace

TEST(PublishersSetup, FormatsAndLengthPrefixesFromTheSettings) {
    // The expected format and boundary belong to a setup that holds this one entry and nothing
    // else.
    struct Case {
        const char* name;
        Entry entry;
        int kind;
        TCPPublisher::PublishFormat format;
        TCPPublisher::MessageBoundaryFormat boundary;
    };
    const std::vector<Case> cases = {
        {"tazmel protobuf: little-endian by default",
         {"PELLIN1_OBJECT_LIST", "protobuf", "0"},
         PELLIN1_OBJECT_LIST,
         TCPPublisher::PROTOBUF,
         TCPPublisher::SIZE_LITTLE_ENDIAN},
        {"trackables protobuf: big-endian by default",
         {"DOVRIN_OBJECT_LIST", "PROTOBUF", "0"},
         DOVRIN_OBJECT_LIST,
         TCPPublisher::PROTOBUF,
         TCPPublisher::SIZE_BIG_ENDIAN},
        {"protobuf always has a length",
         {"PELLIN1_STATE", "protobuf", "0", "false", "true"},
         PELLIN1_STATE,
         TCPPublisher::PROTOBUF,
         TCPPublisher::SIZE_BIG_ENDIAN},
        {"text without a length",
         {"SENSOR_HEALTH_STATE", "NdJson", "0", "", "true"},
         SENSOR_HEALTH_STATE,
         TCPPublisher::NDJSON,
         TCPPublisher::NONE},
        {"zones XML with a little-endian length",
         {"PELLIN1_ZONE_LIST", "xml", "0", "true"},
         PELLIN1_ZONE_LIST,
         TCPPublisher::XML,
         TCPPublisher::SIZE_LITTLE_ENDIAN},
        {"counter lines JSON with a chosen order",
         {"DOVRIN_COUNTER_LINE_OBJECT_LIST", "json", "0", "1", "false"},
         DOVRIN_COUNTER_LINE_OBJECT_LIST,
         TCPPublisher::JSON,
         TCPPublisher::SIZE_LITTLE_ENDIAN},
        {"flatbuffers whatever the format",
         {"CONFIGURATION_CLIENT_DATA", "json", "0", "false", "false"},
         CONFIGURATION_CLIENT_DATA,
         TCPPublisher::BYTES,
         TCPPublisher::SIZE_BIG_ENDIAN},
        {"flatbuffers without a format",
         {"MONITOR_CLIENT_DATA", "", "0"},
         MONITOR_CLIENT_DATA,
         TCPPublisher::BYTES,
         TCPPublisher::SIZE_BIG_ENDIAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsManager settings = settingsOf({c.entry}, "10");
        const WorldSetup setup(settings);
        const std::shared_ptr<TCPPublisher> publisher = publisherOf(setup, c.kind);
        ASSERT_TRUE(publisher);
        EXPECT_EQ(publisher->publisherFormat(), c.format);
        EXPECT_EQ(publisher->boundaryFormat(), c.boundary);
        // The section's frequency of 10 reaches the message publishers, while the flatbuffers
        // ones, recognised here by the BYTES format, report 0.
        EXPECT_EQ(publisher->frequency(), c.format == TCPPublisher::BYTES ? 0.0f : 10.0f);
        // This is the port as configured, so it stays 0 although the system assigns a real one
        // when listening. A kind without an entry gives -1, which keeps the two apart.
        EXPECT_EQ(setup.getTCPPublisherPortNumber(static_cast<PublisherType>(c.kind)), 0);
        // Runs through the kind numbers 0 to 7, one for each getter in publisherOf, to show that
        // the single entry created no other publisher.
        for (int other = 0; other < 8; ++other) {
            if (other != c.kind) {
                EXPECT_FALSE(publisherOf(setup, other)) << other;
                EXPECT_EQ(setup.getTCPPublisherPortNumber(static_cast<PublisherType>(other)), -1);
            }
        }
    }
}

TEST(PublishersSetup, DefaultsNamesAndInvalidFormats) {
    // The first entry has no Port and so takes the default. The second differs in the case of its
    // name and asks for port 0: had it been matched, the port below would read 0 instead of 17161.
    SettingsManager settings = settingsOf({{"DOVRIN_OBJECT_LIST", "JSON"}, {"dovrin_object_list", "json", "0"}});
    WorldSetup setup(settings);
    ASSERT_TRUE(setup.getTrackablesPublisher());
    EXPECT_EQ(setup.getTrackablesPublisher()->portNumber(), 17161);
    EXPECT_EQ(setup.getTrackablesPublisher()->publisherFormat(), TCPPublisher::JSON);
    EXPECT_EQ(setup.getTrackablesPublisher()->boundaryFormat(), TCPPublisher::NONE);
    EXPECT_EQ(setup.getTrackablesPublisher()->frequency(), 0.0f);
    EXPECT_EQ(setup.getTCPPublisherPortNumber(DOVRIN_OBJECT_LIST), 17161);  // the lower-case name is no kind

    // Starts with a valid format, so that a publisher exists and the next load shows it being
    // dropped, not merely never created.
    SettingsManager health = settingsOf({{"SENSOR_HEALTH_STATE", "protobuf", "0"}});
    setup.loadSettings(health);
    ASSERT_TRUE(setup.getSensorStatePublisher());
    SettingsManager unknownWord = settingsOf({{"SENSOR_HEALTH_STATE", "yaml", "47168"}});
    setup.loadSettings(unknownWord);
    EXPECT_FALSE(setup.getSensorStatePublisher());
    // The port is recorded even though the invalid format leaves the kind without a publisher.
    EXPECT_EQ(setup.getTCPPublisherPortNumber(SENSOR_HEALTH_STATE), 47168);
    EXPECT_TRUE(setup.getTrackablesPublisher()) << "a kind no longer listed keeps its publisher";

    // An entry without a name stops the reading there, after the entries before it.
    SettingsManager nameless =
        settingsOf({{"PELLIN1_STATE", "json", "0"}, {"", "json", "0"}, {"PELLIN1_ZONE_LIST", "json", "0"}});
    EXPECT_THROW(setup.loadSettings(nameless), std::exception);
    EXPECT_TRUE(setup.getPellin1StatePublisher());
    EXPECT_FALSE(setup.getZonesPublisher());

    // clear keeps the sensor-state publishers and the ports.
    setup.clear();
    EXPECT_FALSE(setup.getTrackablesPublisher());
    EXPECT_TRUE(setup.getPellin1StatePublisher());
    // Still the value from the very first load, since none of the later ones listed this kind.
    EXPECT_EQ(setup.getTCPPublisherPortNumber(DOVRIN_OBJECT_LIST), 17161);
}

// Every port keeps at most its bound of clients: 64 unless the entry says otherwise; a bound below
// one is refused, and the entries before it are applied.
TEST(PublishersSetup, EachPortTakesItsClientBoundFromTheSettings) {
    SettingsManager settings = settingsOf({{"DOVRIN_OBJECT_LIST", "ndjson", "0"},
                                           {"MONITOR_CLIENT_DATA", "", "0"},
                                           {"PELLIN1_OBJECT_LIST", "protobuf", "0", "", "", "3"},
                                           {"CONFIGURATION_CLIENT_DATA", "", "0", "", "", "1"}});
    WorldSetup setup(settings);
    EXPECT_EQ(setup.getTrackablesPublisher()->maxClients(), 64u);
    EXPECT_EQ(setup.getMonitorClientPublisher()->maxClients(), 64u);
    EXPECT_EQ(setup.getTazmelTrackablePublisher()->maxClients(), 3u);
    EXPECT_EQ(setup.getConfigurationClientPublisher()->maxClients(), 1u);

    // The refused entry stands last on purpose: the two before it must already have their new
    // bounds of 5 and 7 when the exception leaves loadSettings.
    SettingsManager changed = settingsOf({{"DOVRIN_OBJECT_LIST", "ndjson", "0", "", "", "5"},
                                          {"MONITOR_CLIENT_DATA", "", "0", "", "", "7"},
                                          {"PELLIN1_OBJECT_LIST", "protobuf", "0", "", "", "0"}});
    // Caught by hand, not with EXPECT_THROW, because the message is compared too: it has to name
    // the entry and the refused value.
    try {
        setup.loadSettings(changed);
        ADD_FAILURE() << "a bound of 0 was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "TCPPublishers: MaxClients of PELLIN1_OBJECT_LIST must be at least 1, not 0");
    }
    EXPECT_EQ(setup.getTrackablesPublisher()->maxClients(), 5u);
    EXPECT_EQ(setup.getMonitorClientPublisher()->maxClients(), 7u);
    EXPECT_EQ(setup.getTazmelTrackablePublisher()->maxClients(), 3u) << "the refused entry changed nothing";
}

TEST(PublishersSetup, APortChangeReplacesThePublisherAFormatChangeKeepsIt) {
    SettingsManager first = settingsOf({{"PELLIN1_OBJECT_LIST", "protobuf", "0"}, {"MONITOR_CLIENT_DATA", "", "0"}});
    WorldSetup setup(first);
    // Holding these pointers keeps the first publishers alive. Without them a replacement could be
    // allocated at the same address, and the comparisons below would prove nothing.
    const std::shared_ptr<TCPPublisher> tazmel = setup.getTazmelTrackablePublisher();
    const std::shared_ptr<TCPPublisher> monitor = setup.getMonitorClientPublisher();
    // Both ports stay at 0, so neither publisher is replaced. The monitor entry also gains a
    // format, which a flatbuffers kind ignores.
    SettingsManager format = settingsOf({{"PELLIN1_OBJECT_LIST", "ndjson", "0"}, {"MONITOR_CLIENT_DATA", "xml", "0"}});
    setup.loadSettings(format);
    EXPECT_EQ(setup.getTazmelTrackablePublisher(), tazmel);
    EXPECT_EQ(setup.getTazmelTrackablePublisher()->publisherFormat(), TCPPublisher::NDJSON);
    EXPECT_EQ(setup.getMonitorClientPublisher(), monitor);
    SettingsManager port =
        settingsOf({{"PELLIN1_OBJECT_LIST", "ndjson", "47171"}, {"MONITOR_CLIENT_DATA", "", "47176"}});
    setup.loadSettings(port);
    EXPECT_NE(setup.getTazmelTrackablePublisher(), tazmel);
    // Compares the configured number, not the listening one, so the check does not need port 47171
    // to be free on this machine.
    EXPECT_EQ(setup.getTazmelTrackablePublisher()->portNumber(), 47171);
    EXPECT_NE(setup.getMonitorClientPublisher(), monitor);
    EXPECT_EQ(setup.getTCPPublisherPortNumber(MONITOR_CLIENT_DATA), 47176);
}

TEST(PublishersSetup, TellsWhetherASettingsFileChangesAPort) {
    SettingsManager settings = settingsOf({{"PELLIN1_OBJECT_LIST", "protobuf", "0"},
                                           {"CONFIGURATION_CLIENT_DATA", "", "0"},
                                           {"DOVRIN_COUNTER_LINE_OBJECT_LIST", "json", "0"}});
    // The setup is const: asking about a file must not apply it, so every case below is compared
    // with the same ports of 0.
    const WorldSetup setup(settings);
    const std::string path = ::testing::TempDir() + "publishers_port_check.xml";
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool write;
        bool changed;
    };
    // A change counts when the kind already has a publisher, its port differs and, for message
    // kinds, the format is valid. The counter-line port is the exception: moving it from 0 to
    // 47163 is not reported.
    const std::vector<Case> cases = {
        {"no file", {}, false, false},
        {"the same ports", {{"PELLIN1_OBJECT_LIST", "json", "0"}, {"CONFIGURATION_CLIENT_DATA", "", "0"}}, true, false},
        {"only the counter-line port", {{"DOVRIN_COUNTER_LINE_OBJECT_LIST", "json", "47163"}}, true, false},
        {"a message kind with an invalid format", {{"PELLIN1_OBJECT_LIST", "none", "47171"}}, true, false},
        {"a message kind", {{"PELLIN1_OBJECT_LIST", "Xml", "47171"}}, true, true},
        {"a flatbuffers kind whatever its format", {{"CONFIGURATION_CLIENT_DATA", "bogus", "47175"}}, true, true},
        {"a kind not in use", {{"PELLIN1_STATE", "json", "47178"}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case or an earlier run left behind; otherwise the case without
        // a file could read an old one.
        std::remove(path.c_str());
        if (c.write) {
            SettingsManager file = settingsOf(c.entries);
            ASSERT_TRUE(file.saveXML(path));
        }
        EXPECT_EQ(setup.isTCPPublisherPortNumberChanged(path), c.changed);
    }
    EXPECT_FALSE(setup.isTCPPublisherPortNumberChanged(""));
    std::remove(path.c_str());
}

// A port held by another program is an error naming the publisher by its settings name; the
// publisher keeps trying and serves its clients once the port is free.
TEST(PublishersSetup, APublisherWhosePortIsTakenServesItsClientsOnceItIsFree) {
    // Has to exist before the setup, whose failed bind may be logged as soon as the publisher
    // starts.
    ScopedLogCapture capture;
    PortHolder holder;
    const std::string port = std::to_string(holder.port());
    SettingsManager settings = settingsOf({{"MONITOR_CLIENT_DATA", "", port}});
    WorldSetup setup(settings);
    const std::shared_ptr<varnello::pellin::FlatbufTCPPublisher> publisher = setup.getMonitorClientPublisher();
    // Polled, because the error may be logged after the constructor has returned.
    EXPECT_TRUE(eventually([&] {
        return capture.contains("[error] MessageServerAsio: Publisher MONITOR_CLIENT_DATA cannot listen on port " +
                                port + ": bind: Address already in use; trying again every 2 s");
    }));
    // 0 means that the publisher is not listening yet; the wait below depends on this.
    EXPECT_EQ(publisher->listeningPort(), 0);
    // Frees the port in the middle of the test, while the publisher is still retrying.
    holder.close();
    // With a retry every 2 s, 20 s leaves room for about ten attempts.
    ASSERT_TRUE(eventually([&] { return publisher->listeningPort() != 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(std::to_string(publisher->listeningPort()), port);
    PublisherClient client(publisher->listeningPort(), {"frame:big"});
    // The client is a separate process that takes time to start, so the frame is published only
    // once the server counts it as connected.
    ASSERT_TRUE(publisher->waitForClients(1, std::chrono::seconds(10)));
    const std::vector<unsigned char> frame = {7, 8, 9};
    publisher->slot(frame.data(), frame.size());
    // lines() blocks until the client process has ended. The frame is a four-byte big-endian
    // length followed by the payload: 00000003 for three bytes, then 07 08 09.
    EXPECT_EQ(client.lines(), (std::vector<std::string>{"connected", "00000003070809"}));
}
