#pragma once
// Pose files: joints keyed over frames, as JSON
//   {"fps": 24, "frames": [START, END],
//    "joints": {"JOINT": [[FRAME, VALUE, "linear"|"smooth"|"step"], ...], ...}}
// and the same form under a scene file's "animation". The values at a frame
// are host/pose_tracks.h's. See docs/animation.md.

#include <string>
#include <string_view>

#include "host/pose_tracks.h"
#include "tools/file_io.h"
#include "tools/json_pull.h"

namespace vask::tool {

// Reads and checks a pose file. On any fault: tool_error
// "FILE: /json/pointer: what is wrong" (or "FILE: not valid JSON: ...").
vhost::pose_tracks read_pose_file(const std::string& file);
vhost::pose_tracks parse_pose_json(std::string_view text, const std::string& file);
// The next value of in as pose tracks; at is the JSON pointer of that value
// in its file ("" for a pose file, "/animation" in a scene file).
vhost::pose_tracks read_pose_tracks(json_pull& in, const std::string& at);

// The tracks as JSON text that reads back the same, joints one a line, each
// line after the first indented by indent spaces.
void write_pose_json(byte_sink& out, const vhost::pose_tracks& tracks, int indent = 0);
std::string pose_json(const vhost::pose_tracks& tracks);

}  // namespace vask::tool
