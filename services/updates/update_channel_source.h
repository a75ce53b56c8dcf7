// `UpdateChannelSource`: what the coordinator reads to choose its feed: the
// build's channel resource and, for the beta channel, a tester's own feed
// credential.
//
// Main actor only. Ownership rule: the coordinator shares it.
#pragma once

#include <optional>
#include <string>

namespace korvello {

class UpdateChannelSource {
public:
  virtual ~UpdateChannelSource() = default;

  // The channel resource's text; none when the build has none. Throws when
  // it cannot be read.
  virtual std::optional<std::string> channelText() = 0;
  // The tester's credential (the user's keyring); none without one. Never throws.
  virtual std::optional<std::string> testerCredential() = 0;

protected:
  UpdateChannelSource() = default;
  UpdateChannelSource(const UpdateChannelSource&) = default;
  UpdateChannelSource& operator=(const UpdateChannelSource&) = default;
};

}  // namespace korvello
