#pragma once
// `vask studio`: our host, with the plug-in loaded, driven from a web page.
// One thread owns the scene and runs every host-script line, as `vask run`
// does; HTTP (127.0.0.1 only) and the page's event stream run beside it. See
// docs/studio.md for the requests, the frame layout and the rules on files.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>

#include "host/host.h"

namespace vask::tool {

struct studio_options {
    std::string scene_file;       // scene to start from; empty: an empty scene
    int port = 0;                 // 0: a free port
    std::string root = ".";       // the start folder: every file lies inside it
    std::string page_dir;         // the page's files (studio/ of the source tree)
    size_t upload_limit = size_t{256} << 20;  // bytes in one request body
};

class studio_server {
public:
    // Loads the start scene (tool_error when it cannot) and binds the port on
    // 127.0.0.1 (tool_error when it cannot).
    studio_server(std::unique_ptr<vhost::plugin_library> library, const studio_options& options,
                  std::ostream& log);
    ~studio_server();
    studio_server(const studio_server&) = delete;
    studio_server& operator=(const studio_server&) = delete;

    int port() const;
    const std::string& token() const;
    // "http://127.0.0.1:PORT/?token=TOKEN"
    std::string url() const;

    // Serves until stop(); the host thread ends with it.
    void serve();
    // From any thread: a waiting dialog is cancelled, serve() returns.
    void stop();

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

// The whole `vask studio` command: prints "studio: URL" first, serves until
// SIGINT or SIGTERM, answers the exit status.
int run_studio(std::unique_ptr<vhost::plugin_library> library, const studio_options& options,
               std::ostream& out, std::ostream& err);

// Where the page's files are: $VASK_STUDIO_DIR, else the source tree's studio/.
std::string studio_page_dir();

}  // namespace vask::tool
