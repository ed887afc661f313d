// A stand-in converter for the tests of the plug-in call. The tests link it under a
// converter's name; it writes its arguments, one per line, to the file named by
// TK_FAKE_RECORD and then does what TK_FAKE_MODE says:
//   rzp (default)  write a valid 2 x 1 ".RZP" image to its fourth argument, exit 0
//   fail           write part of a file there and a stray file beside it, exit 2
//   empty          write nothing, exit 0
//   header         write only the 12-byte header of a 640 x 480 ".RZP" image, exit 0
//   crash          end by a signal
//   stubborn       ignore SIGTERM, start a child that ignores it too (its pid goes to
//                  the file TK_FAKE_CHILD), ask the caller to stop (SIGTERM to the
//                  parent, as a Ctrl-C would) and wait forever
//   stubborn2      the same, asking the caller twice
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (const char* record = std::getenv("TK_FAKE_RECORD")) {
        if (FILE* f = std::fopen(record, "w")) {
            for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
            std::fclose(f);
        }
    }
    const char* mode_env = std::getenv("TK_FAKE_MODE");
    const std::string mode = mode_env != nullptr ? mode_env : "rzp";
    if (mode == "empty") return 0;
    if (mode == "crash") {
        raise(SIGKILL);
        return 0;
    }
    if (mode == "stubborn" || mode == "stubborn2") {
        ::signal(SIGTERM, SIG_IGN);
        const pid_t parent = getppid();
        const pid_t child = fork();
        if (child == 0) {
            for (;;) pause();
        }
        if (const char* child_file = std::getenv("TK_FAKE_CHILD")) {
            if (FILE* f = std::fopen(child_file, "w")) {
                std::fprintf(f, "%d\n", static_cast<int>(child));
                std::fclose(f);
            }
        }
        kill(parent, SIGTERM);
        if (mode == "stubborn2") kill(parent, SIGTERM);
        for (;;) pause();
    }
    if (argc < 4) return 3;
    const std::string out = argv[3];
    FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr) return 4;
    if (mode == "fail") {
        std::fputs("RZ505J", f);
        std::fclose(f);
        const size_t slash = out.rfind('/');
        const std::string stray = (slash == std::string::npos ? std::string() : out.substr(0, slash + 1)) + "STRAY";
        if (FILE* s = std::fopen(stray.c_str(), "wb")) std::fclose(s);
        return 2;
    }
    if (mode == "header") {
        static const unsigned char header[] = {'R', 'Z', '5', '0', '5', 'J', 0x80, 2, 0xE0, 1, 24, 0};
        std::fwrite(header, 1, sizeof header, f);
        std::fclose(f);
        return 0;
    }
    static const unsigned char image[] = {'R', 'Z', '5', '0', '5', 'J', 2, 0, 1, 0, 24, 0, 10, 20, 30, 40, 50, 60};
    std::fwrite(image, 1, sizeof image, f);
    std::fclose(f);
    return 0;
}
