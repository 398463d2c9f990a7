// Field reads per second over loopback with keep-alive: the object server answering GETs of one
// field, read by the system's HttpClient and by a minimal keep-alive client of our own, beside
// nginx serving a small file to the same minimal client in the same run (skipped, with a
// message, when nginx is not installed). Single connection, one request in flight.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>

#include "framework/reflection/TypedAccessors.h"
#include "served_probe.h"
#include "network/HttpClient.h"
#include "system/Server.h"
#include "system/Socket.h"

namespace {

using Served = ServedProbe;

Served& served()
{
    static Served* s = new Served(false);
    return *s;
}

// A keep-alive GET loop over one socket: sends the request, reads the head and Content-Length
// bytes of body.
class MiniClient {
public:
    bool open(int port) { return mSocket.open("127.0.0.1", port) == STATUS_SUCCESS; }
    bool get(std::string const& request)
    {
        if (mSocket.write(request.data(), static_cast<int>(request.size())) != STATUS_SUCCESS) return false;
        std::string in;
        size_t end;
        char buffer[8192];
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            int n = 0;
            if (mSocket.read(buffer, sizeof buffer, n) != STATUS_SUCCESS) return false;
            in.append(buffer, n);
        }
        size_t at = in.find("Content-Length: ");
        if (at == std::string::npos) at = in.find("content-length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
        while (in.size() < end + 4 + length) {
            int n = 0;
            if (mSocket.read(buffer, sizeof buffer, n) != STATUS_SUCCESS) return false;
            in.append(buffer, n);
        }
        return true;
    }

private:
    Socket mSocket;
};

void BM_HttpClientFieldRead(benchmark::State& state)
{
    HttpClient client(HttpProtocol::V3);
    if (client.connect(String("127.0.0.1"), served().server->getPort()) != STATUS_SUCCESS) {
        state.SkipWithError("connect failed");
        return;
    }
    String out;
    for (auto _ : state) {
        if (client.sendCommand(String("GET"), String("/resources/root/probe&value?format=text"), out) != STATUS_SUCCESS) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpClientFieldRead)->UseRealTime();

void BM_MiniClientFieldRead(benchmark::State& state)
{
    MiniClient client;
    if (!client.open(served().server->getPort())) {
        state.SkipWithError("connect failed");
        return;
    }
    std::string request = "GET /resources/root/probe&value?format=text HTTP/1.1\r\nTavoRT-Protocol: 3\r\n\r\n";
    for (auto _ : state)
        if (!client.get(request)) {
            state.SkipWithError("read failed");
            break;
        }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MiniClientFieldRead)->UseRealTime();

// nginx on a free loopback port, serving a 2-byte file from a temporary folder; stopped at exit.
struct Nginx {
    Nginx()
    {
        char const* candidates[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
        for (char const* c : candidates)
            if (access(c, X_OK) == 0) binary = c;
        if (binary.empty()) return;
        char folder[] = "/tmp/tavo_nginx_XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        dir = folder;
        Server probe;
        probe.initialize(0, true);
        port = probe.getPort();
        probe.close();
        std::ofstream(dir + "/field.txt") << "42";
        std::ofstream(dir + "/nginx.conf")
            << "daemon off; master_process off; worker_processes 1; pid " << dir << "/nginx.pid; error_log " << dir
            << "/error.log;\nevents { worker_connections 64; }\nhttp { access_log off; keepalive_requests 100000000;"
            << " client_body_temp_path " << dir << "; proxy_temp_path " << dir << "; fastcgi_temp_path " << dir
            << "; uwsgi_temp_path " << dir << "; scgi_temp_path " << dir << ";\n server { listen 127.0.0.1:" << port
            << "; root " << dir << "; } }\n";
        pid = fork();
        if (pid == 0) {
            execl(binary.c_str(), binary.c_str(), "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), (char*)nullptr);
            _exit(127);
        }
        usleep(300000);
    }
    ~Nginx()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string binary, dir;
    int port = 0;
    pid_t pid = -1;
};

void BM_NginxSmallFile(benchmark::State& state)
{
    static Nginx nginx;
    if (nginx.pid <= 0) {
        state.SkipWithError("nginx not installed");
        return;
    }
    MiniClient client;
    // A loaded machine may take a while to start it: retry for a few seconds.
    bool opened = client.open(nginx.port);
    for (int i = 0; i < 50 && !opened; ++i) {
        usleep(100000);
        opened = client.open(nginx.port);
    }
    if (!opened) {
        state.SkipWithError("nginx did not start");
        return;
    }
    std::string request = "GET /field.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (auto _ : state)
        if (!client.get(request)) {
            state.SkipWithError("read failed");
            break;
        }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NginxSmallFile)->UseRealTime();

}  // namespace
