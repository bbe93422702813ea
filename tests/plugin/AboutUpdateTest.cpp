// The about box, the update check and the update dialog.
#include "EditorTestAccess.h"
#include "GuiTestSupport.h"
#include "LoopbackServer.h"
#include "editor/AboutTexts.h"
#include "editor/UpdateCheck.h"
#include "host/Spawn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
using Access = EditorTestAccess;

// Sets LANGUAGE for the scope; the about box reads it afresh on every click.
struct ScopedLanguage
{
    explicit ScopedLanguage(const char* language)
    {
        if (const char* old = std::getenv("LANGUAGE"))
            saved = old, hadValue = true;
        ::setenv("LANGUAGE", language, 1);
    }
    ~ScopedLanguage() { hadValue ? ::setenv("LANGUAGE", saved.c_str(), 1) : ::unsetenv("LANGUAGE"); }
    std::string saved;
    bool hadValue = false;
};

// Points the update check somewhere for the scope, then back at nobody (see TestMain).
struct ScopedUpdateServer
{
    explicit ScopedUpdateServer(const juce::String& base) { tolvarine::setUpdateServerForTesting(base); }
    ~ScopedUpdateServer() { tolvarine::setUpdateServerForTesting(testsupport::kQuietUpdateServer); }
};

struct BrowserSpy
{
    BrowserSpy()
    {
        saved = tolvarine::openInBrowser;
        tolvarine::openInBrowser = [this](const juce::URL& url) { opened.push_back(url.toString(true)); };
    }
    ~BrowserSpy() { tolvarine::openInBrowser = saved; }
    std::function<void(const juce::URL&)> saved;
    std::vector<juce::String> opened;
};

struct DialogFixture : ::testing::Test
{
    void SetUp() override { REQUIRE_DISPLAY(); }

    ScopedLanguage language{"en_US"};
    TolvarineAudioProcessor processor;
    std::unique_ptr<TolvarineAudioProcessorEditor> editor{
        static_cast<TolvarineAudioProcessorEditor*>(processor.createEditor())};

    void clickLogo() { editor->buttonClicked(&Access::logo(*editor)); }
    // Answers a dialog: 0 is the Escape key, any other result that button's value.
    static void dismiss(juce::AlertWindow* w, int result)
    {
        if (result == 0)
            static_cast<juce::Component*>(w)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
        else
            w->exitModalState(result);
        testsupport::pumpMessages(30); // the modal callback runs asynchronously
    }
};
} // namespace

TEST(AboutTexts, EnglishAndJapanese)
{
    const auto en = tolvarine::aboutTexts(false);
    EXPECT_EQ(en.title, "About Tolvarine");
    auto lines = juce::StringArray::fromLines(en.text);
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "Version:1.0.0");
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[2].startsWith("Sound design : "));
    EXPECT_TRUE(lines[3].startsWith("UI Design :  ")) << "two spaces after the colon";
    EXPECT_EQ(lines[4], "Development : KORVA-AUDIO");
    EXPECT_TRUE(lines[5].startsWith("Distribute : "));
    EXPECT_EQ(lines[6], "");
    EXPECT_TRUE(lines[7].contains("KORVA-AUDIO"));
    EXPECT_FALSE(en.text.endsWithChar('\n'));

    const auto ja = tolvarine::aboutTexts(true);
    EXPECT_EQ(ja.title, juce::String::fromUTF8("Tolvarineについて"));
    lines = juce::StringArray::fromLines(ja.text);
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "Version:1.0.0");
    EXPECT_TRUE(lines[2].startsWith(juce::String::fromUTF8("サウンドデザイン : ")));
    EXPECT_TRUE(lines[3].startsWith(juce::String::fromUTF8("UIデザイン : ")));
    EXPECT_TRUE(lines[4].startsWith(juce::String::fromUTF8("開発 : KORVA-AUDIO（")));
    EXPECT_TRUE(lines[4].endsWith(juce::String::fromUTF8("）")));
    EXPECT_TRUE(lines[5].startsWith(juce::String::fromUTF8("販売 : ")));
    EXPECT_EQ(lines[7], juce::StringArray::fromLines(en.text)[7]);

    const auto uen = tolvarine::updateTexts(false);
    EXPECT_EQ(uen.title, "New Tolvarine is released");
    EXPECT_EQ(uen.message, "Do you want to get the new version ? ");
    EXPECT_EQ(uen.yes, "Yes, open the webpage");
    EXPECT_EQ(uen.no, "No, check later");
    const auto uja = tolvarine::updateTexts(true);
    EXPECT_EQ(uja.title, juce::String::fromUTF8("新しいバージョンのTolvarineがリリースされています"));
    EXPECT_EQ(uja.message, juce::String::fromUTF8("Webサイトから新しいバージョンを入手しますか？ "));
    EXPECT_EQ(uja.yes, juce::String::fromUTF8("はい"));
    EXPECT_EQ(uja.no, juce::String::fromUTF8("いいえ"));
}

TEST_F(DialogFixture, LogoOpensTheAboutBoxInTheUsersLanguage)
{
    clickLogo();
    auto* about = Access::about(*editor);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(Access::update(*editor), nullptr);
    EXPECT_EQ(about->getName(), "About Tolvarine");
    EXPECT_TRUE(about->isCurrentlyModal());
    ASSERT_EQ(about->getNumButtons(), 1);
    EXPECT_EQ(about->getButton(0)->getButtonText(), "  OK  ");
    dismiss(about, 1);

    for (const char* other : {"fr_FR", "JA_JP"})
    {
        ScopedLanguage scoped(other);
        clickLogo();
        EXPECT_EQ(Access::about(*editor)->getName(), "About Tolvarine") << other;
        dismiss(Access::about(*editor), 1);
    }
    ScopedLanguage japanese("ja_JP.UTF-8");
    editor->buttonClicked(&Access::notification(*editor)); // the same as the logo
    EXPECT_EQ(Access::about(*editor)->getName(), juce::String::fromUTF8("Tolvarineについて"));
}

TEST_F(DialogFixture, DismissedAboutBoxIsHiddenAndReplacedByTheNextClick)
{
    clickLogo();
    juce::Component::SafePointer<juce::AlertWindow> first(Access::about(*editor));
    dismiss(first, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(first->isCurrentlyModal());

    clickLogo();
    EXPECT_EQ(first, nullptr); // destroyed when replaced
    EXPECT_TRUE(Access::about(*editor)->isCurrentlyModal());

    // Escape dismisses too.
    dismiss(Access::about(*editor), 0);
    EXPECT_FALSE(Access::about(*editor)->isVisible());
}

TEST_F(DialogFixture, KnownNewReleaseAsksFirstAndNoOrEscapeLeadToTheAboutBox)
{
    BrowserSpy browser;
    Access::flag(*editor)->store(true);

    for (const int answer : {2, 0}) // "No, check later", Escape
    {
        clickLogo();
        auto* update = Access::update(*editor);
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(update->getName(), "New Tolvarine is released");
        ASSERT_EQ(update->getNumButtons(), 2);
        EXPECT_EQ(update->getButton(0)->getButtonText(), "Yes, open the webpage");
        EXPECT_EQ(update->getButton(1)->getButtonText(), "No, check later");
        EXPECT_EQ(Access::about(*editor) == nullptr || !Access::about(*editor)->isVisible(), true);

        dismiss(update, answer);
        EXPECT_FALSE(update->isVisible());
        ASSERT_NE(Access::about(*editor), nullptr) << answer;
        EXPECT_TRUE(Access::about(*editor)->isCurrentlyModal()) << answer;
        dismiss(Access::about(*editor), 1);
    }
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(Access::flag(*editor)->load()); // nothing is remembered
}

TEST_F(DialogFixture, YesOpensTheWebSiteAndNoAboutBox)
{
    BrowserSpy browser;
    Access::flag(*editor)->store(true);
    editor->buttonClicked(&Access::notification(*editor));
    dismiss(Access::update(*editor), 1);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0], tolvarine::websiteAddress().toString(true));
    EXPECT_TRUE(browser.opened[0].startsWith("https://"));
    EXPECT_EQ(Access::about(*editor), nullptr);
}

// The host closes the window with the question, then with the about box, open: each dialog goes
// with its editor, and its callback, run afterwards, opens nothing (AddressSanitizer also watches
// for any use of the freed editor).
TEST_F(DialogFixture, DialogDismissedAfterItsEditorIsGoneTouchesNothing)
{
    BrowserSpy browser;
    const auto nothingLeftOpen = [] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            EXPECT_EQ(dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)), nullptr) << "a dialog on screen";
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    };

    Access::flag(*editor)->store(true);
    clickLogo();
    ASSERT_NE(Access::update(*editor), nullptr);
    editor.reset();
    testsupport::pumpMessages(50);
    nothingLeftOpen();

    editor.reset(static_cast<TolvarineAudioProcessorEditor*>(processor.createEditor()));
    clickLogo();
    ASSERT_NE(Access::about(*editor), nullptr);
    editor.reset();
    testsupport::pumpMessages(50);
    nothingLeftOpen();
    EXPECT_TRUE(browser.opened.empty());
}

// ---- The update check against a loopback server ---------------------------------------------------

TEST(UpdateCheck, AddressCarriesTheVersion)
{
    const ScopedUpdateServer builtIn({});
    EXPECT_TRUE(tolvarine::updateCheckAddress().toString(true).startsWith("https://"));
    EXPECT_TRUE(tolvarine::updateCheckAddress().toString(true).endsWith("/tolvarine_update.php?v=1.0.0"));
}

TEST(UpdateCheck, OnlyStatus202MeansANewRelease)
{
    LoopbackServer server;
    server.slowMs = 4500;
    struct Case
    {
        std::string base;
        int status;
    };
    const Case cases[] = {
        {server.base("s202"), 202}, {server.base("s200"), 200}, {server.base("s204"), 204},
        {server.base("s404"), 404}, {server.base("s500"), 500}, {server.base("r5"), 202},
        {server.base("r6"), -1},    {server.base("slow"), -1},  {LoopbackServer::closedPortBase(), -1},
    };
    for (const auto& c : cases)
    {
        const ScopedUpdateServer use(c.base);
        EXPECT_EQ(tolvarine::requestUpdateStatus(tolvarine::updateCheckAddress()), c.status) << c.base;
    }

    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /s202/tolvarine_update.php?v=1.0.0 HTTP/1.1");
}

// The flag follows the answer: true on 202, false on another status, untouched without one.
TEST(UpdateCheck, FlagFollowsTheAnswer)
{
    LoopbackServer server;
    struct Case
    {
        std::string base;
        bool before, after;
    };
    const Case cases[] = {{server.base("s202"), false, true},
                          {server.base("s200"), true, false},
                          {LoopbackServer::closedPortBase(), true, true}};
    for (const auto& c : cases)
    {
        const ScopedUpdateServer use(c.base);
        auto flag = std::make_shared<std::atomic<bool>>(c.before);
        tolvarine::startUpdateCheck(flag);
        const auto start = juce::Time::getMillisecondCounter();
        while (flag.use_count() > 1 && juce::Time::getMillisecondCounter() - start < 5000)
            juce::Thread::sleep(5);
        EXPECT_EQ(flag->load(), c.after) << c.base;
    }
}

TEST(UpdateCheck, NotificationShowsWithinATimerPeriodOfA202WhileShowing)
{
    REQUIRE_DISPLAY();
    LoopbackServer server;
    const ScopedUpdateServer use(server.base("hold"));
    TolvarineAudioProcessor processor;
    std::unique_ptr<TolvarineAudioProcessorEditor> editor(
        static_cast<TolvarineAudioProcessorEditor*>(processor.createEditor()));
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto& notification = Access::notification(*editor);

    testsupport::pumpMessages(200);
    EXPECT_FALSE(notification.isVisible()); // the editor opened without waiting for the answer

    server.release();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return Access::flag(*editor)->load(); }, 3000));
    const auto answered = juce::Time::getMillisecondCounter();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return notification.isVisible(); }, 1000));
    EXPECT_LE(juce::Time::getMillisecondCounter() - answered, 150u); // one 50 ms tick, with slack for a busy machine

    // Reopening asks again and starts hidden.
    editor = std::unique_ptr<TolvarineAudioProcessorEditor>(
        static_cast<TolvarineAudioProcessorEditor*>(processor.createEditor()));
    EXPECT_FALSE(Access::notification(*editor).isVisible());
    EXPECT_TRUE(testsupport::pumpUntil([&] { return server.requests().size() == 2; }, 3000));
    editor.reset();
}

TEST(UpdateCheck, EditorClosedWhileItsRequestIsInFlight)
{
    LoopbackServer server;
    const ScopedUpdateServer use(server.base("hold"));
    std::weak_ptr<std::atomic<bool>> flag;
    {
        TolvarineAudioProcessor processor;
        TolvarineAudioProcessorEditor editor(processor);
        flag = Access::flag(editor);
        EXPECT_TRUE(testsupport::pumpUntil([&] { return server.requests().size() == 1; }, 3000));
    }                             // editor gone, request still held by the server
    EXPECT_FALSE(flag.expired()); // the check keeps its own share of the flag
    server.release();
    const auto start = juce::Time::getMillisecondCounter();
    while (!flag.expired() && juce::Time::getMillisecondCounter() - start < 5000)
        juce::Thread::sleep(5);
    EXPECT_TRUE(flag.expired()); // written and released after the editor, never into it
}

TEST(UpdateCheck, UntrustedCertificateIsNoAnswer)
{
    REQUIRE_PROGRAM(openssl, "openssl", "openssl");
    const auto dir = juce::File::createTempFile("tolvarine-tls");
    ASSERT_TRUE(dir.createDirectory());
    const auto key = dir.getChildFile("key.pem").getFullPathName().toStdString();
    const auto cert = dir.getChildFile("cert.pem").getFullPathName().toStdString();
    const auto made =
        tolvarine::hosttest::runProgram({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                                         "/CN=127.0.0.1", "-days", "1", "-keyout", key, "-out", cert});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // Port 0: the system picks a free one, which the server names once it listens ("ACCEPT
    // 127.0.0.1:<port>"); the request is made only then.
    tolvarine::hosttest::Spawned tls(
        {openssl, "s_server", "-accept", "127.0.0.1:0", "-key", key, "-cert", cert, "-www", "-naccept", "1"});
    ASSERT_TRUE(tls.started());
    std::string port;
    const auto start = juce::Time::getMillisecondCounter();
    while (port.empty() && tls.running() && juce::Time::getMillisecondCounter() - start < 20000)
    {
        const auto out = tls.outputSoFar();
        const auto at = out.find("ACCEPT 127.0.0.1:");
        const auto end = at == std::string::npos ? at : out.find('\n', at);
        if (end != std::string::npos)
            port = out.substr(at + 17, end - at - 17);
        else
            juce::Thread::sleep(5);
    }
    ASSERT_FALSE(port.empty()) << "openssl s_server did not start listening";
    {
        const ScopedUpdateServer use("https://127.0.0.1:" + juce::String(port));
        EXPECT_EQ(tolvarine::requestUpdateStatus(tolvarine::updateCheckAddress()), -1);
    }
    const auto served = tls.wait(); // -naccept 1: it ends after our attempt
    const auto said = served.out + served.err;
    EXPECT_TRUE(juce::String(said).containsIgnoreCase("alert") || juce::String(said).containsIgnoreCase("error"))
        << said;
    dir.deleteRecursively();
}

// Servers that never let a request finish by themselves: a check against any of them is given up
// by abandonUpdateChecks (as by the framework's shutdown and the module's unloading) within the
// check's own time-out, whatever the server still has in mind, and writes nothing after that.
TEST(UpdateCheck, HostileServersAreGivenUpWithinTheCheckTimeOut)
{
    constexpr juce::uint32 kCheckTimeOutMs = 3000; // UpdateCheck.cpp: to connect, and per pause in the answer
    LoopbackServer server;
    for (const char* mode : {"silent", "reset", "endless", "trickle"})
    {
        SCOPED_TRACE(mode);
        const ScopedUpdateServer use(server.base(mode));
        auto flag = std::make_shared<std::atomic<bool>>(true);
        tolvarine::startUpdateCheck(flag);
        EXPECT_TRUE(testsupport::pumpUntil([&] { return server.requests().size() > 0; }, 3000));
        juce::Thread::sleep(200); // the request is in the server's hands

        const auto start = juce::Time::getMillisecondCounter();
        tolvarine::abandonUpdateChecks();
        const auto took = juce::Time::getMillisecondCounter() - start;
        EXPECT_LT(took, kCheckTimeOutMs);
        EXPECT_EQ(flag.use_count(), 1);     // the check's thread is gone with its share
        if (std::string(mode) != "endless") // the endless answer's status may or may not be in by then
        {
            EXPECT_TRUE(flag->load());
        }
        server.clearRequests();
    }
}

// The same requests made to the end, each bounded by the check's own time-outs: no answer from
// the silent, resetting and trickling servers; the endless one's status as soon as it is in.
TEST(UpdateCheck, HostileServersGiveNoAnswerOrTheirStatus)
{
    LoopbackServer server;
    struct Case
    {
        const char* mode;
        int status;
    };
    for (const auto& c : {Case{"silent", -1}, Case{"reset", -1}, Case{"endless", 403}, Case{"trickle", -1}})
    {
        const ScopedUpdateServer use(server.base(c.mode));
        EXPECT_EQ(tolvarine::requestUpdateStatus(tolvarine::updateCheckAddress()), c.status) << c.mode;
    }
}
