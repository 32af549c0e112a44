/*
 * Reads pose tracks from JSON through a pull parser, checking each value as it is read and
 * reporting every fault with the JSON pointer of the value at fault, and writes tracks back as
 * JSON. The reader class walks one object whose fields fps, frames and joints may come in any
 * order, each at most once. Each joint's keys are checked for order, repeats, count and a width of
 * one or four numbers fixed by the first key. When frames is absent the span is derived from the
 * keys. The writer emits the same form, so its output reads back.
 */
#include "tools/pose_file.h"

#include <charconv>
#include <cmath>

#include "tools/scene_doc.h"
#include "tools/json_text.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

std::string quoted(std::string_view word) {
    // Longer words are cut back to a character boundary: UTF-8 continuation bytes have 10 in their
    // top two bits, so the loop steps back over them and the marker appended after the cut never
    // splits a multi-byte character.
    constexpr size_t longest = 80;
    if (word.size() <= longest) return "\"" + std::string(word) + "\"";
    size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + std::string(word.substr(0, cut)) + "\xE2\x80\xA6\"";
}

// JSON pointer escaping of one key.
std::string token(std::string_view key) {
    std::string out;
    // A key "a/b" becomes "a~1b" and "~x" becomes "~0x", so a joint path with slashes stays one
    // pointer token.
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

std::string frame_text(double f) {
    char b[40];
    // to_chars with no format gives the shortest text that reads back as the same double, so 24.0
    // prints as "24" and 0.1 as "0.1"; 40 bytes hold any double.
    const auto r = std::to_chars(b, b + sizeof b, f);
    return std::string(b, r.ptr);
}

// Pulls one pose-tracks value from in_; at_ is that value's JSON pointer and prefixes every error
// path. Each method expects the parser at the start of its value and leaves it just past it.
class reader {
public:
    reader(json_pull& in, std::string at) : in_(in), at_(std::move(at)) {}

    vhost::pose_tracks tracks() {
        vhost::pose_tracks t;
        bool have_frames = false;
        need(json_pull::kind::object, "an object");
        in_.begin_object();
        // Index 0 is fps, 1 frames, 2 joints; the flags catch a field written twice.
        bool seen[3] = {false, false, false};
        std::string key;
        for (bool more = in_.first_key(key); more; more = in_.next_key(key)) {
            const int f = key == "fps" ? 0 : key == "frames" ? 1 : key == "joints" ? 2 : -1;
            if (f < 0) fail(at_ + "/" + token(key), "unknown field " + quoted(key) + " (fps, frames, joints)");
            if (seen[f]) fail(at_ + "/" + token(key), "field " + quoted(key) + " appears twice");
            seen[f] = true;
            if (f == 0) {
                t.fps = real(at_ + "/fps");
                // The negated test rejects 0 and negative rates; a NaN cannot arrive, because real
                // already refuses it.
                if (!(t.fps > 0.0)) fail(at_ + "/fps", "the frame rate must be above 0");
            } else if (f == 1) {
                frames(t);
                have_frames = true;
            } else {
                joints(t);
            }
        }
        // Every track has at least one key (keys fails otherwise) and its keys ascend, so front
        // and back are each track's earliest and latest frame. Tracks with keys from 2.5 to 10 and
        // from 0 to 7.2 give lo 0 and hi 10.
        if (!have_frames) {
            // The keys' span, in whole frames.
            bool any = false;
            double lo = 0, hi = 0;
            for (const auto& track : t.tracks) {
                lo = any ? std::min(lo, track.keys.front().frame) : track.keys.front().frame;
                hi = any ? std::max(hi, track.keys.back().frame) : track.keys.back().frame;
                any = true;
            }
            // An empty at_ means the whole file; "/" keeps the message's pointer from being blank.
            if (!any) fail(at_.empty() ? "/" : at_, "no \"frames\" and no keys: nothing says which frames to play");
            // Rounding outward keeps fractional keys inside the span: keys at -0.5 and 3.2 give
            // frames -1 to 4. The bound keeps the casts below within the range of long.
            if (std::floor(lo) < -1e9 || std::ceil(hi) > 1e9)
                fail(at_.empty() ? "/" : at_, "the keys lie beyond frame \xC2\xB1" "1000000000");
            t.first_frame = static_cast<long>(std::floor(lo));
            t.last_frame = static_cast<long>(std::ceil(hi));
            // A derived span is held to the same frame limit as a written one.
            span_check(t, at_.empty() ? "/" : at_);
        }
        return t;
    }

private:
    // Every message has the form "FILE: POINTER: what"; an empty pointer is shown as "/". Being
    // noreturn, it lets each caller read on as if its check had passed.
    [[noreturn]] void fail(const std::string& at, const std::string& what) const {
        throw tool_error(in_.file() + ": " + (at.empty() ? std::string("/") : at) + ": " + what);
    }

    void need(json_pull::kind k, const char* what, const std::string& at = "") {
        // Only looks at the next value's kind without consuming it; an empty at falls back to the
        // reader's own pointer.
        if (in_.peek() != k) fail(at.empty() ? at_ : at, std::string("expected ") + what);
    }

    double real(const std::string& at) {
        need(json_pull::kind::number, "a number", at);
        const json_pull::number n = in_.read_number();
        double v = 0;
        // The number's source text is parsed here; text such as 1e999 gives result_out_of_range
        // and takes the same "not finite" message.
        const auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
        if (r.ec != std::errc() || !std::isfinite(v))
            fail(at, "the number " + quoted(n.text) + " is not finite");
        return v;
    }

    float value_number(const std::string& at) {
        const double v = real(at);
        // A value finite as a double but too large for a float, such as 1e300, becomes infinite
        // when narrowed and is refused.
        const float f = static_cast<float>(v);
        if (!std::isfinite(f)) fail(at, "the value " + frame_text(v) + " is beyond the range of a joint value");
        // -0.0f compares equal to 0.0f, so negative zero is stored as plain zero.
        return f == 0.0f ? 0.0f : f;
    }

    long whole_frame(const std::string& at) {
        const double v = real(at);
        // 3.0 passes and 3.5 fails; the 10^9 limit keeps the cast to long in range.
        if (v != std::floor(v) || std::fabs(v) > 1e9) fail(at, "a frame here must be a whole number (within 10^9)");
        return static_cast<long>(v);
    }

    void span_check(const vhost::pose_tracks& t, const std::string& at) {
        if (t.first_frame > t.last_frame)
            fail(at, "the frames run backwards: " + std::to_string(t.first_frame) + " to " +
                         std::to_string(t.last_frame));
        // The count is inclusive: frames [0, 23] are 24 frames.
        if (t.last_frame - t.first_frame + 1 > vhost::max_pose_frames)
            fail(at, std::to_string(t.last_frame - t.first_frame + 1) + " frames; at most " +
                         std::to_string(vhost::max_pose_frames));
    }

    void frames(vhost::pose_tracks& t) {
        const std::string at = at_ + "/frames";
        need(json_pull::kind::array, "a list [START, END]", at);
        in_.begin_array();
        size_t n = 0;
        // Items past the second are skipped rather than refused so that the count below reports
        // them all: [0, 10, 20] is reported as 3 items.
        for (bool more = in_.first_item(); more; more = in_.next_item(), ++n) {
            if (n == 0) t.first_frame = whole_frame(at + "/0");
            else if (n == 1) t.last_frame = whole_frame(at + "/1");
            else in_.skip_value();
        }
        if (n != 2) fail(at, "expected a list [START, END], found " + std::to_string(n) + " items");
        span_check(t, at);
    }

    void joints(vhost::pose_tracks& t) {
        const std::string at = at_ + "/joints";
        need(json_pull::kind::object, "an object of joints", at);
        in_.begin_object();
        std::string name;
        for (bool more = in_.first_key(name); more; more = in_.next_key(name)) {
            // The name is stored as written; token only escapes it for the error pointer.
            const std::string here = at + "/" + token(name);
            if (name.empty()) fail(here, "a joint needs a name or path");
            // Each name is compared with every earlier track, so repeated joints are found
            // whatever their order in the file.
            for (const auto& other : t.tracks)
                if (other.joint == name) fail(here, "the joint " + quoted(name) + " appears twice");
            vhost::pose_track track;
            track.joint = name;
            keys(track, here);
            t.tracks.push_back(std::move(track));
        }
    }

    void keys(vhost::pose_track& track, const std::string& at) {
        need(json_pull::kind::array, "a list of keys [FRAME, VALUE, INTERPOLATION]", at);
        in_.begin_array();
        size_t n = 0;
        for (bool more = in_.first_item(); more; more = in_.next_item(), ++n) {
            const std::string here = at + "/" + std::to_string(n);
            // n == 0 tells key that this key fixes the track's width.
            vhost::pose_key k = key(track, here, n == 0);
            if (n > 0) {
                const double before = track.keys.back().frame;
                // Keys must strictly ascend in frame; a repeated frame and a backward frame get
                // separate messages.
                if (k.frame == before)
                    fail(here, "two keys of " + quoted(track.joint) + " at frame " + frame_text(k.frame));
                if (k.frame < before)
                    fail(here, "the keys of " + quoted(track.joint) + " are out of order: frame " +
                                   frame_text(k.frame) + " comes after frame " + frame_text(before));
            }
            // Tested before the push, so exactly max_pose_frames * 10 keys are accepted and the
            // next one fails.
            if (track.keys.size() >= static_cast<size_t>(vhost::max_pose_frames) * 10)
                fail(here, "too many keys (at most " + std::to_string(vhost::max_pose_frames * 10) + " a joint)");
            track.keys.push_back(k);
        }
        if (track.keys.empty()) fail(at, "the joint " + quoted(track.joint) + " has no keys");
    }

    // The interpolation item is optional; without it the key keeps pose_key's default
    // interpolation. A fourth item fails at once instead of being skipped.
    vhost::pose_key key(vhost::pose_track& track, const std::string& at, bool first) {
        need(json_pull::kind::array, "a key [FRAME, VALUE, INTERPOLATION]", at);
        in_.begin_array();
        vhost::pose_key k;
        size_t n = 0;
        for (bool more = in_.first_item(); more; more = in_.next_item(), ++n) {
            const std::string here = at + "/" + std::to_string(n);
            if (n == 0) {
                k.frame = real(here);
                // Key frames may be fractional, unlike the bounds of "frames", but are held to the
                // same 10^9 limit.
                if (std::fabs(k.frame) > 1e9) fail(here, "the frame lies beyond \xC2\xB1" "1000000000");
            } else if (n == 1) {
                value(track, k, here, first);
            } else if (n == 2) {
                need(json_pull::kind::string, "\"linear\", \"smooth\" or \"step\"", here);
                std::string s;
                in_.read_string(s);
                if (s == "linear") k.interpolation = vhost::key_interpolation::linear;
                else if (s == "smooth") k.interpolation = vhost::key_interpolation::smooth;
                else if (s == "step") k.interpolation = vhost::key_interpolation::step;
                else fail(here, "unknown interpolation " + quoted(s) + " (linear, smooth, step)");
            } else {
                fail(here, "a key has at most three items: [FRAME, VALUE, INTERPOLATION]");
            }
        }
        // Catches both [] and [FRAME].
        if (n < 2) fail(at, "a key needs a frame and a value: [FRAME, VALUE, INTERPOLATION]");
        return k;
    }

    void value(vhost::pose_track& track, vhost::pose_key& k, const std::string& at, bool first) {
        // A list makes a four-number key and anything else is read as one number, so a string here
        // fails in need with "expected a number". The width of each later key must match the
        // first.
        if (in_.peek() == json_pull::kind::array) {
            in_.begin_array();
            size_t n = 0;
            for (bool more = in_.first_item(); more; more = in_.next_item(), ++n) {
                // Tested before writing, so k.value is never written past index 3; five numbers
                // fail at the fifth.
                if (n >= 4) fail(at, "a four-number joint's value is a list of four numbers");
                k.value[n] = value_number(at + "/" + std::to_string(n));
            }
            if (n != 4) fail(at, "a four-number joint's value is a list of four numbers, found " + std::to_string(n));
            if (first) track.width = 4;
            else if (track.width != 4)
                fail(at, "four numbers for " + quoted(track.joint) + ", whose first key has one");
        } else {
            k.value[0] = value_number(at);
            if (first) track.width = 1;
            else if (track.width != 1)
                fail(at, "one number for " + quoted(track.joint) + ", whose first key has four");
        }
    }

    json_pull& in_;
    std::string at_;
};

}  // namespace

// Reads only the value itself, so a scene file can continue after its "animation"; parse_pose_json
// adds expect_end so a pose file may hold nothing after the object.
vhost::pose_tracks read_pose_tracks(json_pull& in, const std::string& at) { return reader(in, at).tracks(); }

vhost::pose_tracks parse_pose_json(std::string_view text, const std::string& file) {
    json_pull in(text, file);
    vhost::pose_tracks t = read_pose_tracks(in, "");
    in.expect_end();
    return t;
}

vhost::pose_tracks read_pose_file(const std::string& file) {
    const std::string text = read_whole_file(file);
    return parse_pose_json(text, file);
}

void write_pose_json(byte_sink& out, const vhost::pose_tracks& t, int indent) {
    // indent pads only the lines after the first, so the text can sit at any depth of an enclosing
    // file, as the scene writer does with indent 2.
    const std::string pad(static_cast<size_t>(indent), ' ');
    // frames are always written, even when they were derived from the keys, so reading the output
    // gives the stored span rather than deriving it again.
    out.append("{\"fps\": " + frame_text(t.fps) + ", \"frames\": [" + std::to_string(t.first_frame) + ", " +
               std::to_string(t.last_frame) + "], \"joints\": {");
    for (size_t i = 0; i < t.tracks.size(); ++i) {
        const auto& track = t.tracks[i];
        out.append(i ? ",\n" : "\n");
        out.append(pad + "  " + json_text(track.joint) + ": [");
        for (size_t j = 0; j < track.keys.size(); ++j) {
            const auto& k = track.keys[j];
            std::string line = (j ? ", [" : "[") + frame_text(k.frame) + ", ";
            // The form follows track.width, matching what value accepts: four-number tracks as a
            // list, one-number tracks as a bare number.
            if (track.width == 4) {
                line += "[";
                for (int c = 0; c < 4; ++c) line += (c ? ", " : "") + float_text(k.value[c]);
                line += "]";
            } else {
                line += float_text(k.value[0]);
            }
            line += ", \"" + std::string(vhost::interpolation_name(k.interpolation)) + "\"]";
            out.append(line);
        }
        out.append("]");
    }
    // With no tracks the object closes on the first line: "joints": {}}.
    out.append(t.tracks.empty() ? "}}" : "\n" + pad + "}}");
}

std::string pose_json(const vhost::pose_tracks& tracks) {
    return produce_text([&](byte_sink& out) { write_pose_json(out, tracks); });
}

}  // namespace vask::tool
