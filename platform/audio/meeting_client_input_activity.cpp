#include "platform/audio/meeting_client_input_activity.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include "platform/audio/pulse_connection.h"

namespace korvello {

namespace {

constexpr const char* kMeetingClientBinary = "zoom";
constexpr const char* kMeetingClientFlatpak = "us.zoom.Zoom";

struct MeetingStreamsReply {
  explicit MeetingStreamsReply(const PulseConnection* c, std::string pid) : connection(c), ownPid(std::move(pid)) {}
  const PulseConnection* connection;
  std::string ownPid;
  bool active = false;
  bool failed = false;
  bool done = false;
};

std::map<std::string, std::string> meetingStreamProperties(const pa_proplist* list) {
  std::map<std::string, std::string> properties;
  for (const char* key : {PA_PROP_APPLICATION_PROCESS_BINARY, PA_PROP_APPLICATION_PROCESS_ID, "application.flatpak.id",
                          "pipewire.access.portal.app_id"}) {
    if (const char* value = pa_proplist_gets(list, key)) properties[key] = value;
  }
  return properties;
}

void onMeetingSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
  auto* reply = static_cast<MeetingStreamsReply*>(userdata);
  if (eol < 0) reply->failed = true;
  if (eol != 0) {
    reply->done = true;
    reply->connection->signalLocked();
    return;
  }
  if (info && !info->corked &&
      MeetingClientInputActivity::isMeetingClientStream(meetingStreamProperties(info->proplist), reply->ownPid))
    reply->active = true;
}

}  // namespace

bool MeetingClientInputActivity::isMeetingClientStream(const std::map<std::string, std::string>& properties,
                                                       const std::string& ownProcessID) {
  auto value = [&](const char* key) -> std::string {
    auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
  };
  if (!ownProcessID.empty() && value(PA_PROP_APPLICATION_PROCESS_ID) == ownProcessID) return false;
  return value(PA_PROP_APPLICATION_PROCESS_BINARY) == kMeetingClientBinary ||
         value("application.flatpak.id") == kMeetingClientFlatpak ||
         value("pipewire.access.portal.app_id") == kMeetingClientFlatpak;
}

MeetingClientInputActivity::MeetingClientInputActivity(std::optional<std::string> server,
                                                       std::optional<std::string> ownProcessID)
    : server_(std::move(server)), ownProcessID_(ownProcessID.value_or(std::to_string(getpid()))) {}

MeetingClientInputActivity::~MeetingClientInputActivity() = default;

AudioInputActivityReading MeetingClientInputActivity::read() {
  bool ready = false;
  if (connection_) {
    PulseConnection::Lock lock(*connection_);
    ready = connection_->isReadyLocked();
  }
  if (!ready) {
    connection_.reset();
    std::int32_t status = 0;
    connection_ = PulseConnection::connect(server_, "meeting-activity", status);
    if (!connection_) return AudioInputActivityReading::unknown;
  }
  PulseConnection::Lock lock(*connection_);
  MeetingStreamsReply reply(connection_.get(), ownProcessID_);
  std::int32_t status = connection_->awaitLocked(
      pa_context_get_source_output_info_list(connection_->context(), &onMeetingSourceOutput, &reply), reply.done,
      std::chrono::milliseconds(1000));
  if (status != 0 || reply.failed) return AudioInputActivityReading::unknown;
  return reply.active ? AudioInputActivityReading::active : AudioInputActivityReading::inactive;
}

}  // namespace korvello
