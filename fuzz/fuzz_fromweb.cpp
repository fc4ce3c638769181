// "fromweb" resource lists that any process of the user can hand to the main program.
// Properties: a list keeps at most 10,000 records, and every download request made from a
// record asks for an http or https address.
#include "fuzz_support.h"
#include "marrix/JsonDecodeAndPutout.h"
#include "taskcenter/weblink/DeepLink.h"
#include "sys/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<StrellanDataStruct> records;
    JsonDecodeAndPutout::ParseGetModules(fuzz::Bytes(data, size), records);
    fuzz::Check(records.size() <= JsonDecodeAndPutout::kMaxRecords, "a list keeps at most 10,000 records",
                std::to_string(records.size()));
    for (const StrellanDataStruct& record : records) {
        const RequestAddDownloadTaskMsg request = ParseWebResource(record);
        const std::wstring url = sys::ToLower(request.resource.url);
        fuzz::Check(url.empty() || url.rfind(L"http://", 0) == 0 || url.rfind(L"https://", 0) == 0,
                    "only http and https addresses are requested", sys::WideToUtf8(url));
    }
    return 0;
}
