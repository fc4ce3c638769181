// A drag source as a file manager is one: an X client on a connection of its own that
// offers a text/uri-list through XDND and hands it over when the drop asks for it.
//
//   corvalo_testing::XdndSource source(corvalo_testing::UriList({file}));
//   wait until source.TargetIsAware(xid);
//   source.Enter(xid, rootX, rootY);
//   wait until source.Service();   // true once the target said it finished
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvalo_testing {

// "file://" URIs of the paths, each line ended by CR LF.
std::string UriList(const std::vector<std::filesystem::path>& paths);

class XdndSource {
public:
    explicit XdndSource(std::string uriList);
    ~XdndSource();
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    // Whether the connection to the display is up.
    bool ok() const;
    // Whether the X window (an XID) says it takes XDND drops.
    bool TargetIsAware(unsigned long target);
    // Enters the target and moves over it to a root position.
    void Enter(unsigned long target, int rootX, int rootY);
    // Takes what the target said: drops once it accepted, answers its request for the
    // data. True once the target said it finished.
    bool Service();
    bool dropped() const;
    bool finishedOk() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace corvalo_testing
