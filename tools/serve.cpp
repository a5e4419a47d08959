// `ambrell serve`: a live preview of a scene in the browser. A small HTTP server on the loopback
// address serves the page (tools/web, built into the tool) and answers it:
//
//   GET  /api/scene?layer=NAME         the scene as the page shows it (ServeSession::Describe)
//   POST /api/edit                      {"edit": {...}, "layer": NAME}: one change, checked by the
//                                       scene loader; the new description or {"error": message}
//   GET  /api/frame?generation=G&frame=F&layer=NAME
//                                       the picture of generation G (edits taken so far) as PNG
//   POST /api/save                      writes the scene to its save target
//
// Every request for the host runs under one lock, one at a time. A frame request that finds a
// newer request or a newer edit once it holds the lock is answered 409 without rendering: a
// newer change cancels the older render that has not begun.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "simhost/model/scene_file.h"
#include "tools/commands.h"
#include "tools/plugins.h"
#include "tools/serve_session.h"
#include "tools/web_files.h"

namespace ambrell_tool {
namespace {

using json = nlohmann::ordered_json;

// Requests are small: an edit is one value. Anything longer is refused before it is read.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

int Fail(const std::string& message) {
    std::fprintf(stderr, "ambrell serve: %s\n", message.c_str());
    return 1;
}

// The default save target: beside the scene, "NAME.edited.json" for "NAME.json", so that the
// original stays as it was unless --save-as names it.
std::string DefaultSaveTarget(const std::string& scene) {
    std::filesystem::path p(scene);
    const std::string stem = p.extension() == ".json" ? p.stem().string() : p.filename().string();
    return (p.parent_path() / (stem + ".edited.json")).string();
}

// A folder of our own for the pictures on their way to the page, removed with everything in
// it however the server ends.
class ScratchDir {
public:
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ambrell-serve-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder under " + pattern);
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void SendJson(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    // ASCII only, so that every byte of a name reaches the page as it is.
    res.set_content(j.dump(-1, ' ', true), "application/json");
}

struct Server {
    ServeSession& session;
    std::mutex host_mutex;
    long generation = 0;                  // edits taken so far; guarded by host_mutex
    std::atomic<long> frame_requests{0};  // tickets of frame requests, newest last
    std::string origin;                   // "http://127.0.0.1:PORT"
};

void Routes(httplib::Server& http, Server& s) {
    // Only pages of this server may use it: a request that names another host (as a page
    // elsewhere can make a browser send by renaming its own address to ours) or comes from
    // another origin is refused.
    http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        const std::string origin = req.get_header_value("Origin");
        const std::string port = s.origin.substr(s.origin.rfind(':'));
        const bool host_ok = host == "127.0.0.1" + port || host == "localhost" + port;
        if (!host_ok || (!origin.empty() && origin != s.origin && origin != "http://localhost" + port)) {
            res.status = 403;
            res.set_content("forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    for (const WebFile& f : kWebFiles) {
        const std::string path = std::string("/") + (std::string(f.name) == "index.html" ? "" : f.name);
        http.Get(path, [f](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(reinterpret_cast<const char*>(f.data), f.size, f.type);
        });
    }
    http.Get("/api/scene", [&s](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(s.host_mutex);
        json d = json::parse(s.session.Describe(req.get_param_value("layer")));
        d["generation"] = s.generation;
        SendJson(res, d);
    });
    http.Post("/api/edit", [&s](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("edit")) {
            SendJson(res, {{"error", "expected {\"edit\": {...}}"}}, 400);
            return;
        }
        const std::string layer =
            body.contains("layer") && body["layer"].is_string() ? body["layer"].get<std::string>() : "";
        std::lock_guard<std::mutex> lock(s.host_mutex);
        if (const std::string why = s.session.Edit(body["edit"]); !why.empty()) {
            SendJson(res, {{"error", why}, {"generation", s.generation}});
            return;
        }
        ++s.generation;
        json d = json::parse(s.session.Describe(layer));
        d["generation"] = s.generation;
        SendJson(res, d);
    });
    http.Get("/api/frame", [&s](const httplib::Request& req, httplib::Response& res) {
        const long ticket = ++s.frame_requests;
        ServeView view;
        long generation = -1;
        try {
            view.frame = std::stol(req.get_param_value("frame"));
            generation = std::stol(req.get_param_value("generation"));
        } catch (const std::exception&) {
            SendJson(res, {{"error", "expected a frame and a generation"}}, 400);
            return;
        }
        view.layer = req.get_param_value("layer");
        std::lock_guard<std::mutex> lock(s.host_mutex);
        if (ticket != s.frame_requests.load() || generation != s.generation) {
            SendJson(res, {{"error", "superseded by a newer change"}}, 409);
            return;
        }
        const ServeFrame frame = s.session.Render(view);
        json messages = frame.messages;
        res.set_header("X-Ambrell-Messages", messages.dump(-1, ' ', true));
        if (!frame.error.empty()) {
            const std::string why =
                frame.err != PF_Err_NONE ? frame.error + " (" + ErrorName(frame.err) + ")" : frame.error;
            SendJson(res, {{"error", why}, {"messages", messages}}, 422);
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(frame.png, "image/png");
    });
    http.Post("/api/save", [&s](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(s.host_mutex);
        try {
            const std::string path = s.session.Save();
            std::printf("ambrell serve: saved %s\n", path.c_str());
            std::fflush(stdout);
            SendJson(res, {{"saved", std::filesystem::path(path).filename().string()}});
        } catch (const std::exception& e) {
            SendJson(res, {{"error", e.what()}}, 500);
        }
    });
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string why = "internal error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {}
        SendJson(res, {{"error", why}}, 500);
    });
}

int Serve(simhost::Host& host, const ServeArgs& args) {
    std::ifstream in(args.scene, std::ios::binary);
    if (!in) return Fail(args.scene + ": cannot be read (no such file, or no permission)");
    std::ostringstream text;
    text << in.rdbuf();
    const std::filesystem::path scene_path(args.scene);
    const std::string base_dir = scene_path.has_parent_path() ? scene_path.parent_path().string() : ".";
    const std::string save_target = args.save_as.empty() ? DefaultSaveTarget(args.scene) : args.save_as;

    std::unique_ptr<ScratchDir> scratch;
    std::unique_ptr<ServeSession> session;
    try {
        scratch = std::make_unique<ScratchDir>();
        session = std::make_unique<ServeSession>(host, text.str(), args.scene, base_dir, save_target,
                                                 args.resolution == "half" ? 2 : 1, scratch->path());
    } catch (const std::exception& e) {
        return Fail(e.what());
    }

    // Ctrl-C and SIGTERM are taken by a thread of their own, which stops the server; every
    // other thread (the server's workers too) has them blocked. The server then returns from
    // listening and everything is torn down in order.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &signals, &before);

    httplib::Server http;
    http.set_payload_max_length(kMaxRequestBytes);
    // The library's default also sets SO_REUSEPORT, with which a second server binds the same
    // port and the two share its requests; only SO_REUSEADDR (a restart need not wait for the
    // old connections to time out), so a port in use is refused.
    http.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    http.set_read_timeout(5);
    // An idle browser connection is held open this long; stopping waits for it, so it is short.
    http.set_keep_alive_timeout(1);
    Server s{*session, {}, 0, {}, {}};
    const int port = args.port == 0 ? http.bind_to_any_port("127.0.0.1")
                                    : (http.bind_to_port("127.0.0.1", args.port) ? args.port : -1);
    if (port <= 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return Fail("cannot listen on 127.0.0.1" + (args.port == 0 ? std::string() : ":" + std::to_string(args.port)) +
                    " (is the port in use?)");
    }
    s.origin = "http://127.0.0.1:" + std::to_string(port);
    Routes(http, s);

    std::atomic<bool> listening_done{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        if (sig == SIGUSR1) return;
        // stop() only stops a server that is listening; it is repeated until it has.
        while (!listening_done.load()) {
            http.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::printf("ambrell serve: %s/ (%s, save target %s); Ctrl-C stops\n", s.origin.c_str(), args.scene.c_str(),
                save_target.c_str());
    std::fflush(stdout);
    const bool ok = http.listen_after_bind();
    listening_done = true;
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    std::printf("ambrell serve: stopped\n");
    std::fflush(stdout);
    return ok ? 0 : 1;
}

int ServeCommand(const ServeArgs& args) {
    simhost::Host host;
    host.set_threads(args.threads);
    simhost::InstalledEffect* effect = nullptr;
    const std::string why = StartEffect(host, PluginDir(args.plugins), &effect);
    const int status = why.empty() ? Serve(host, args) : Fail(why);
    if (effect == nullptr) return status;
    host.project() = simhost::Project{};
    host.GlobalSetdown(*effect);
    if (!host.ledger().Empty()) {
        std::fprintf(stderr, "ambrell serve: warning: the effect still holds:\n%s", host.ledger().Describe().c_str());
    }
    return status;
}

}  // namespace
}  // namespace ambrell_tool

// The entry the tool looks up when `ambrell serve` runs (tools/serve_loader.cpp): the only
// name this library shows.
extern "C" __attribute__((visibility("default"))) int ambrell_serve(const ambrell_tool::ServeArgs* args) {
    try {
        return ambrell_tool::ServeCommand(*args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ambrell serve: %s\n", e.what());
        return 1;
    }
}
