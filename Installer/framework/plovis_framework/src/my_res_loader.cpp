/*
 * Keeps an ordered list of resource loaders and answers a request from the first one that has the
 * url, remembering that loader so Release hands the url back to it. Init creates just the loader
 * over the pack stored as a program resource; a folder loader is added only by CreateLoader with
 * kind "file" and a path that exists.
 */
#include "plovis/my_res_loader.h"

#include "setupbase/setup_resources.h"
#include "sys/file.h"
#include "sys/resource.h"

bool MyResLoader::Init() {
    CreateLoader(L"filemap", L"");
    return true;
}

void MyResLoader::CreateLoader(const std::wstring& kind, const std::wstring& path) {
    if (kind == L"filemap") {
        std::string pack;
        // When the pack resource is missing, the loader is still created, over empty bytes.
        if (auto bytes = sys::FindResource(setup::kBinResourceType, kPackResourceId))
            pack.assign(bytes->begin(), bytes->end());
        loaders_.push_back(std::make_unique<CUidatLoader>(pack));
    } else if (kind == L"file") {
        std::wstring folder = path.substr(0, CFileResLoader::kMaxPath);
        if (sys::PathExists(folder)) loaders_.push_back(std::make_unique<CFileResLoader>(folder));
    }
}

bool MyResLoader::Load(Plovis::ResRequest& request) {
    for (auto& loader : loaders_) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (loader->Load(request.url, &data, &size)) {
            request.data = data;
            request.size = size;
            servers_[request.url] = loader.get();
            return true;
        }
    }
    return false;
}

void MyResLoader::Release(Plovis::ResRequest& request) {
    auto it = servers_.find(request.url);
    if (it == servers_.end()) return;
    it->second->Unload(request.url);
    servers_.erase(it);
}
