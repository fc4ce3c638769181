// Updater processes meeting through their named objects: a later start queues its
// command line for the running updater; an install under way turns later starts away;
// a killed updater leaves nothing behind that blocks the next one.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "sys/ini.h"
#include "sys/kernel_object.h"
#include "sys/process.h"
#include "testing/wait.h"
#include "update_test_support.h"

namespace update_test {
namespace {

const std::wstring kWorkFolder2 = L"C:\\ProgramData\\Quenzel\\Corvalo\\update\\125";

std::vector<std::string> SoftIds(const corvalo_testing::UpdateService& service) {
    std::vector<std::string> ids;
    for (const auto& r : service.CheckRequests()) ids.push_back(r.params.find("softid")->second);
    return ids;
}

bool WaitFor(const std::function<bool()>& condition) {
    return corvalo_testing::WaitUntil(condition, std::chrono::seconds(120));
}

TEST_F(UpdaterTest, LaterStartIsQueuedAndRunAfterTheRunningOne) {
    const std::string package = Package({{"a.txt", "new a"}}, "a.txt\n");
    corvalo_testing::UpdateOffer offer;
    offer.md5 = Md5Hex(package);
    offer.packageUrl = service.server().Url("/pkg/slow.zip");
    // The package is held back until the later starts have had their turn.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    service.server().AddHandler("GET", "/pkg/slow.zip",
                                [open, package](const httplib::Request&, httplib::Response& res) {
                                    open.wait_for(std::chrono::seconds(120));
                                    res.set_content(package, "application/octet-stream");
                                });
    service.OfferUpdate(offer);

    void* first = StartUpdater(Switches(L"/silent", L";/beta=0"));
    ASSERT_TRUE(service.server().WaitForRequests("/pkg/slow.zip", 1, std::chrono::seconds(120)));
    // While the first downloads: another update id is queued, the same one is dropped later.
    const std::wstring second =
        L"/silent;/productname=Corvalo;/companyname=Quenzel;/updateid=125;/path=" + kWorkFolder2 + L";/lang=1";
    ASSERT_EQ(RunUpdater(second), 0);
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    EXPECT_EQ(SoftIds(service), std::vector<std::string>{"124"});  // nothing ran beside the first
    gate->set_value();

    ASSERT_TRUE(HasEnded(first, 120000));
    CloseProgram(first);
    EXPECT_EQ(SoftIds(service), (std::vector<std::string>{"124", "125"}));
    // The queued line gave no beta value: it ran with the default, not the first run's.
    const auto requests = service.CheckRequests();
    EXPECT_EQ(requests[0].params.find("isbeta")->second, "0");
    EXPECT_EQ(requests[1].params.find("isbeta")->second, "1");
    EXPECT_TRUE(Exists(kWorkFolder + L"\\deploy.ini"));
    EXPECT_TRUE(Exists(kWorkFolder2 + L"\\deploy.ini"));  // the queued run used its own settings
}

TEST_F(UpdaterTest, StartDuringAnInstallQuitsAndAKilledInstallBlocksNothing) {
    const std::string setup = MarkerProgramBytes();
    Offer(BuildZip({{"setup.exe", setup, 0755}, {"setup.sleep", ""}}), /*updatetype=*/0);
    ASSERT_EQ(RunUpdater(Switches(L"/silent")), 0);
    ASSERT_EQ(service.CheckRequests().size(), 1u);

    void* installer = StartUpdater(Switches(L"/fromlauncher"));
    ASSERT_TRUE(WaitFor([] { return !Marker(L"setup.exe").empty(); }));  // waiting for its setup

    ASSERT_EQ(RunUpdater(Switches(L"/silent", L";/updateid=126")), 0);
    EXPECT_EQ(service.CheckRequests().size(), 1u);  // turned away: an install is under way

    ASSERT_TRUE(sys::TerminateProcess(installer, 9));  // SIGKILL: no code of it runs
    ASSERT_TRUE(HasEnded(installer));
    CloseProgram(installer);

    service.AnswerNoUpdate();
    ASSERT_EQ(RunUpdater(Switches(L"/silent", L";/updateid=127")), 0);
    EXPECT_EQ(SoftIds(service).back(), "127");  // it ran: no mapping or mutex was left behind
    EXPECT_EQ(sys::OpenMutex(sys::MUTEX_ALL_ACCESS, 0, L"Brevane_UPDATE_MUTEX"), nullptr);
}

}  // namespace
}  // namespace update_test
