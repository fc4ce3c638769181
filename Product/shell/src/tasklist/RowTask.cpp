// The row's copy of its task: the fields the list shows and changes, the texts packed.
#include "shell/tasklist/RowTask.h"

namespace {

// The row keeps these kinds in 16 bits; a value that does not fit becomes one that
// matches no kind, instead of wrapping round onto a kind it is not.
int16_t Kind16(int32_t value) {
    return value < INT16_MIN || value > INT16_MAX ? INT16_MIN : static_cast<int16_t>(value);
}

}  // namespace

RowTask::RowTask(const TaskItem& task)
    : _id(task._id),
      RequestId(task.RequestId),
      State(task.State),
      SubCode(task.SubCode),
      TaskType(task.TaskType),
      ResType(task.ResType),
      Platform(task.Platform),
      Progress(task.Progress),
      FileSize(task.FileSize),
      DeviceType(Kind16(task.DeviceType)),
      appsrctype(Kind16(task.appsrctype)),
      MatchOver(task.MatchOver),
      m_texts({&task.Name, &task.LocalFilePath, &task.PreviewImageFilePath, &task.URL, &task.DeviceID, &task.DeviceName,
               &task.mergedid, &task.Identifier}) {}

void RowTask::SetText(std::size_t index, const std::wstring& text) {
    if (m_texts.Get(index) != text) m_texts.Set(index, text);
}

void RowTask::SetDeviceInfo(const std::wstring& deviceId, const std::wstring& deviceName,
                            const std::wstring& mergedId) {
    if (DeviceID() == deviceId && DeviceName() == deviceName && mergedid() == mergedId) return;
    // One new block for the three.
    const std::wstring name = Name(), local = LocalFilePath(), preview = PreviewImageFilePath(), url = URL(),
                       identifier = Identifier();
    m_texts = PackedTexts({&name, &local, &preview, &url, &deviceId, &deviceName, &mergedId, &identifier});
}
