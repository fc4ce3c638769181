// The setup program's resource loader: a list of loaders asked in order, the pack
// embedded as resource BIN 173 first.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plovis/ires_loader.h"
#include "plovis/res_loader.h"
#include "setupbase/setup_resources.h"
#include "sys/shell.h"

class MyResLoader : public Plovis::iResLoader {
public:
    static constexpr int kPackResourceId = setup::kUiPackResourceId;

    explicit MyResLoader(sys::HINSTANCE instance) : instance_(instance) {}
    bool Load(Plovis::ResRequest& request) override;
    void Release(Plovis::ResRequest& request) override;
    bool Init() override;

    // "filemap": the embedded pack (empty when the program has none); "file": the file
    // or folder at path, when it exists. Other kinds add nothing.
    void CreateLoader(const std::wstring& kind, const std::wstring& path);
    std::size_t LoaderCount() const { return loaders_.size(); }

private:
    sys::HINSTANCE instance_;
    std::vector<std::unique_ptr<CResLoader>> loaders_;
    std::map<std::wstring, CResLoader*> servers_;  // URL -> the loader that delivered it
};
