#include "settings/mqtt_settings.h"

#include "support/log_capture.h"
#include "support/temp_directory.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace norq {
namespace {

class MqttSettingsTest : public testing::Test {
protected:
    MqttSettingsTest()
    {
        std::ofstream(folder.file("device.conf")) << "[device]\nserial=SN42\n";
        g_setenv("NORQ_DEVICE_CONF", folder.file("device.conf").c_str(), TRUE);
    }
    ~MqttSettingsTest() override { g_unsetenv("NORQ_DEVICE_CONF"); }

    MqttSettings load(const std::string &content)
    {
        log.clear();
        const std::string path = folder.file("mqtt.conf");
        std::ofstream(path, std::ios::binary) << content;
        chmod(path.c_str(), 0640);
        return loadMqttSettings(path);
    }
    MqttSettings defaults() { return loadMqttSettings(folder.file("no-such-file")); }
    [[nodiscard]] int warnings(const std::string &part = "") const
    {
        return log.count(G_LOG_LEVEL_WARNING, part);
    }

    test_support::TempDirectory folder;
    test_support::LogCapture log;
};

TEST_F(MqttSettingsTest, WithoutAFileItIsAnUnencryptedBrokerOnThisMachine)
{
    const MqttSettings settings = defaults();
    EXPECT_TRUE(settings.active);
    EXPECT_EQ(settings.host, "localhost");
    EXPECT_EQ(settings.port, 1883);
    EXPECT_FALSE(settings.tls.enabled);
    EXPECT_EQ(settings.deviceTopicPrefix, "norq/SN42");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MqttSettingsTest, TheEnvironmentMayNameTheFile)
{
    EXPECT_EQ(mqttSettingsFile(), "/etc/norq/mqtt.conf");
    g_setenv("NORQ_MQTT_CONF", "/somewhere/else", TRUE);
    EXPECT_EQ(mqttSettingsFile(), "/somewhere/else");
    g_unsetenv("NORQ_MQTT_CONF");
}

TEST_F(MqttSettingsTest, EveryKeyIsRead)
{
    std::ofstream(folder.file("a.pem")) << "a";
    const std::string pem = folder.file("a.pem");
    const MqttSettings settings =
        load("[client]\nactive=false\ndevice-topic-prefix=site/7\n"
             "[broker]\nhost=broker.example\nport=8884\nkeepalive=120\nclient-id=me\nuser=u\n"
             "password=p\\\\w\nclean-session=false\nmaximum-qos=1\n"
             "[tls]\nenabled=true\nca-file=" +
             pem + "\ncert-file=" + pem + "\nkey-file=" + pem +
             "\nmin-version=1.3\n"
             "[will]\ntopic=gone\npayload=bye\nqos=1\nretain=true\nuse-device-topic-prefix=true\n"
             "[queue]\nmessages=5\nbytes=70000\ninbound-messages=6\ninbound-bytes=80000\n");
    MqttSettings expected;
    expected.active = false;
    expected.deviceTopicPrefix = "site/7";
    expected.host = "broker.example";
    expected.port = 8884;
    expected.keepalive = 120;
    expected.clientId = "me";
    expected.user = "u";
    expected.password = "p\\w";
    expected.cleanSession = false;
    expected.maximumQos = 1;
    expected.tls = {true, pem, pem, pem, "tlsv1.3"};
    expected.will = MqttWillSettings{"site/7/gone", "bye", 1, true};
    expected.queueMessages = 5;
    expected.queueBytes = 70000;
    expected.inboundMessages = 6;
    expected.inboundBytes = 80000;
    EXPECT_EQ(settings, expected);
    EXPECT_TRUE(log.lines().empty());
}

struct Line {
    const char *group;
    const char *line;
};

TEST_F(MqttSettingsTest, ValidValuesAreTakenWithoutAWarning)
{
    const Line lines[] = {
        {"broker", "host=192.0.2.1"},
        {"broker", "host=::1"},
        {"broker", "host=fe80::1%lo"},
        {"broker", "host=a-b.example_1.org"},
        {"broker", "port=1"},
        {"broker", "port=65535"},
        {"broker", "port = 1884"},
        {"broker", "keepalive=5"},
        {"broker", "keepalive=65535"},
        {"broker", "client-id=gerät 1"},
        {"broker", "user="},
        {"client", "device-topic-prefix="},
        {"client", "device-topic-prefix=a/b/c"},
        {"queue", "messages=1"},
        {"queue", "messages=1000000"},
        {"queue", "bytes=65536"},
        {"queue", "bytes=1073741824"},
        {"tls", "enabled=false"},
        {"tls", "min-version=1.2"},
        {"will", "topic=a/b"},
        {"will", "qos=2"},
    };
    for (const Line &each : lines) {
        load(std::string("[") + each.group + "]\n" + each.line + "\n");
        EXPECT_EQ(warnings(), 0) << each.line;
    }
}

TEST_F(MqttSettingsTest, InvalidValuesAndThoseThatOnlyLookValidAreNamedAndReplacedByTheDefault)
{
    const Line lines[] = {
        // invalid
        {"broker", "host="},
        {"broker", "host=a b"},
        {"broker", "port=0"},
        {"broker", "port=65536"},
        {"broker", "port=-1"},
        {"broker", "port=mqtt"},
        {"broker", "port="},
        {"broker", "port=99999999999999999999"},
        {"broker", "keepalive=0"},
        {"broker", "keepalive=4"},
        {"broker", "keepalive=65536"},
        {"broker", "client-id="},
        {"broker", "clean-session=perhaps"},
        {"broker", "maximum-qos=3"},
        {"broker", "maximum-qos=-1"},
        {"client", "active="},
        {"client", "device-topic-prefix=a/#"},
        {"client", "device-topic-prefix=+"},
        {"queue", "messages=0"},
        {"queue", "messages=1000001"},
        {"queue", "bytes=65535"},
        {"queue", "inbound-messages=-5"},
        {"queue", "inbound-bytes=lots"},
        {"will", "topic=a/#"},
        {"will", "qos=3"},
        {"tls", "ca-file=relative.pem"},
        // looks valid but is not
        {"broker", "host=broker:1883"},
        {"broker", "host=mqtt://broker"},
        {"broker", "host=1::2::3"},
        {"broker", "port=1883 "
                   "x"},
        {"broker", "port=+1883"},
        {"broker", "port=1883.0"},
        {"broker", "port=0x75b"},
        {"broker", "keepalive=60s"},
        {"broker", "clean-session=True"},
        {"broker", "clean-session=yes"},
        {"broker", "clean-session=1"},
        {"client", "device-topic-prefix=a/"},
        {"client", "device-topic-prefix=/a"},
        {"client", "device-topic-prefix=$SYS"},
        {"client", "device-topic-prefix=a\\nb"},
        {"queue", "messages=1e3"},
        {"queue", "bytes=64K"},
        {"tls", "min-version=1.1"},
        {"tls", "min-version=TLSv1.2"},
        {"broker", "user=\xff"},
    };
    const MqttSettings expected = defaults();
    for (const Line &each : lines) {
        MqttSettings settings = load(std::string("[") + each.group + "]\n" + each.line + "\n");
        EXPECT_EQ(warnings(), 1) << each.line;
        const std::string line = each.line;
        EXPECT_EQ(warnings("[" + std::string(each.group) + "] " + line.substr(0, line.find('='))),
                  1)
            << each.line;
        settings.tls.enabled = false;
        settings.port = expected.port;
        EXPECT_EQ(settings, expected) << each.line;
    }
}

TEST_F(MqttSettingsTest, TheValueIsShownSafely)
{
    load("[broker]\nport=\x01\x1b[31m" + std::string(500, 'x') + "\n");
    ASSERT_EQ(log.lines().size(), 1U);
    const std::string line = log.lines().front().text;
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_NE(line.find("\\001\\033[31mxxx"), std::string::npos);
    EXPECT_LT(line.size(), 400U);
}

TEST_F(MqttSettingsTest, ThePortOfTlsIsTheUsualOneUnlessItIsGiven)
{
    EXPECT_EQ(load("[tls]\nenabled=true\n").port, 8883);
    EXPECT_EQ(load("[tls]\nenabled=true\n[broker]\nport=1\n").port, 1);
}

TEST_F(MqttSettingsTest, AWrongSwitchDoesNotTurnAConfiguredEncryptionOff)
{
    EXPECT_TRUE(load("[tls]\nenabled=yess\nmin-version=1.2\n").tls.enabled);
    EXPECT_EQ(warnings("enabled=yess"), 1);
    EXPECT_FALSE(load("[tls]\nenabled=yess\n").tls.enabled);
    EXPECT_FALSE(load("[tls]\nenabled=false\nmin-version=1.2\n").tls.enabled);
}

TEST_F(MqttSettingsTest, AMissingCertificateFileIsKeptAndSaid)
{
    const MqttSettings settings = load("[tls]\nca-file=/no/such.pem\n");
    EXPECT_EQ(settings.tls.caFile, "/no/such.pem");
    EXPECT_TRUE(settings.tls.enabled);
    EXPECT_EQ(warnings("ca-file=/no/such.pem cannot be read"), 1);
}

TEST_F(MqttSettingsTest, CertificateAndKeyBelongTogether)
{
    const MqttSettings settings = load("[tls]\nca-file=/dev/null\ncert-file=/dev/null\n");
    EXPECT_EQ(settings.tls.certificateFile, "");
    EXPECT_EQ(warnings("belong together"), 1);
}

TEST_F(MqttSettingsTest, AWillWithoutTopicIsNone)
{
    EXPECT_FALSE(load("[will]\npayload=bye\n").will.has_value());
    EXPECT_EQ(warnings("no last will"), 1);
}

TEST_F(MqttSettingsTest, UnknownKeysAndGroupsAreNamed)
{
    load("[broker]\nhots=x\n[clients]\na=b\n");
    EXPECT_EQ(warnings("unknown key hots in [broker]"), 1);
    EXPECT_EQ(warnings("unknown group [clients]"), 1);
    EXPECT_EQ(warnings(), 2);
}

TEST_F(MqttSettingsTest, ThePasswordIsNeverLogged)
{
    const std::string texts[] = {
        "[broker]\npassword=s3cret\n",             // without user
        "[broker]\nuser=u\npassword=s3cret\xff\n", // not UTF-8
        "[broker]\nuser=u\npassword=s3cret\\x\n",  // wrong escape
        "[broker]\nuser=u\npassword s3cret\n",     // no key file
        "s3cret\n[broker]\n",
        "[broker\npassword=s3cret\n",
        "[broker]\nhost=mqtt://u:s3cret@broker\n",
        "[broker]\npasswort=s3cret\n",
        "[broker]\nuser=u\npassword=" + std::string(70000, 'x') + "s3cret\n",
    };
    for (const std::string &text : texts) {
        load(text);
        EXPECT_GE(warnings(), 1) << text.substr(0, 60);
        EXPECT_EQ(log.count(0, "s3cret"), 0) << text.substr(0, 60);
    }
}

TEST_F(MqttSettingsTest, AFileThatIsNoKeyFileIsIgnoredWithTheNumberOfItsLine)
{
    EXPECT_EQ(load("# comment\n\n[broker]\nhost=x\nnonsense\n"), defaults());
    log.clear();
    load("# comment\n\n[broker]\nhost=x\nnonsense\n");
    EXPECT_EQ(warnings("is not a key file (line 5), using the defaults"), 1);
    EXPECT_EQ(warnings(), 1);
}

TEST_F(MqttSettingsTest, WhatIsNoReadableFileIsSaid)
{
    EXPECT_EQ(loadMqttSettings(folder.path()), defaults());
    EXPECT_EQ(warnings("is not a file"), 1);
    log.clear();
    EXPECT_EQ(loadMqttSettings("/dev/null/x"), defaults());
    EXPECT_EQ(warnings("cannot be read"), 1);
    load(std::string(300'000, '#'));
    EXPECT_EQ(warnings("too large"), 1);
    EXPECT_EQ(load(""), defaults());
    EXPECT_EQ(warnings(), 0);
}

TEST_F(MqttSettingsTest, APasswordThatEverybodyCanReadIsWarnedAbout)
{
    const std::string path = folder.file("open.conf");
    std::ofstream(path) << "[broker]\nuser=u\npassword=p\n";
    chmod(path.c_str(), 0644);
    EXPECT_EQ(loadMqttSettings(path).password, "p");
    EXPECT_EQ(warnings("contains a password and can be read by everyone"), 1);
    log.clear();
    chmod(path.c_str(), 0640);
    loadMqttSettings(path);
    EXPECT_EQ(warnings(), 0);
}

} // namespace
} // namespace norq
