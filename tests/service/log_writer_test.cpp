/*
 * Runs a log writer against a real temporary file and reads back what arrived. LogFile owns the
 * file and lends out its descriptor, so it has to outlive the writer. One test floods the writer
 * from several threads and closes it with lines still waiting; the other walks through holding,
 * beginning, closing and appending late on one thread.
 */
#include "service/detail/log_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace PlokSample::detail {
namespace {

// A file that the writer writes into and the test reads back whole.
class LogFile {
public:
    LogFile() : _file(std::tmpfile()) {}
    ~LogFile() { std::fclose(_file); }
    int Fd() const { return ::fileno(_file); }
    std::vector<std::string> Lines() const {
        std::string text;
        char buffer[65536];
        // Reading at explicit offsets leaves the descriptor's own position alone. The writer
        // shares that descriptor, so a plain read would move the place where its next line goes.
        for (ssize_t n, at = 0; (n = ::pread(Fd(), buffer, sizeof buffer, at)) > 0; at += n) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        // getline would accept a last line without its newline, so a line cut short is caught
        // here.
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::FILE* _file;
};

// Lines from many threads, some appended while the writer is busy and some at the moment it is
// closed: each is written once, whole, and each thread's in its order.
TEST(LogWriterTest, EveryLineIsWrittenOnceAndInOrderPerThread) {
    // The second run uses a limit of 100, tiny beside the 40,000 lines appended, so the same
    // promises are checked with the buffer limit under pressure.
    for (std::size_t limit : {LogWriter::kDefaultBufferLimit, std::size_t{100}}) {
        SCOPED_TRACE(limit);
        LogFile file;
        constexpr int kThreads = 8, kLines = 5000;
        {
            // The inner scope destroys the writer before the file is read. The file is declared
            // outside it and so stays open until the writer has finished.
            LogWriter writer(file.Fd(), false, limit);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&writer, t] {
                    for (int i = 0; i < kLines; ++i) {
                        writer.Append("GET /api/v2/ploks/" + std::to_string(t) + " " +
                                      std::to_string(i));
                    }
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
        }  // closed here, with lines still waiting
        std::map<int, int> next;
        const auto lines = file.Lines();
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
        for (const auto& line : lines) {
            int t = -1, i = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "GET /api/v2/ploks/%d %d", &t, &i), 2) << line;
            // The map starts each thread's counter at 0, so a lost, repeated or swapped line
            // breaks the sequence at once.
            EXPECT_EQ(i, next[t]++) << line;
        }
    }
}

TEST(LogWriterTest, HeldLinesFollowTheFirstLineAndLateLinesTheRest) {
    LogFile file;
    // With true the writer holds lines back until Begin supplies the first one, which is why
    // "/early" comes second in the file although it was appended before Begin.
    LogWriter writer(file.Fd(), true);
    writer.Append("GET /early 200");
    writer.Begin("127.0.0.1:8770");
    writer.Append("GET /later 200");
    writer.Close();
    // The writer still exists here and is not closed again, so this line has to reach the file
    // without a further Close.
    writer.Append("GET /after-close 200");
    EXPECT_EQ(file.Lines(), (std::vector<std::string>{"127.0.0.1:8770", "GET /early 200",
                                                      "GET /later 200", "GET /after-close 200"}));
}

}  // namespace
}  // namespace PlokSample::detail
