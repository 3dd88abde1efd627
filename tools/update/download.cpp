/*
 * Downloads a URL over HTTPS with libcurl, into an open file descriptor or a string, up to a byte
 * limit. Both public download calls fill a sink and hand it to one shared loop, which empties the
 * sink before each try, runs the transfer and decides from the outcome whether to wait and try
 * again. The write callback leaves its reason for refusing data in the sink, where the loop reads
 * it afterwards. A process-wide stop flag ends transfers and waits alike.
 */
#include "download.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "tool_version.h"

namespace vorlaxen::update {

namespace {

// Set from outside the transfer and polled by it. Nothing sets it back to 0, so a stop also holds
// for later downloads.
volatile std::sig_atomic_t stopping = 0;

struct sink {
  int fd = -1;                  // a file, or
  std::string* text = nullptr;  // memory
  uint64_t max_bytes = 0;
  uint64_t written = 0;
  int write_errno = 0;
  bool too_large = false;
};

// Returning fewer bytes than given makes libcurl abort the transfer. The limit is inclusive and
// checked before storing: with max_bytes 10 and 8 written, a part of 2 is taken, a part of 3 is
// refused whole.
size_t write_part(char* data, size_t size, size_t count, void* context) {
  auto* s = static_cast<sink*>(context);
  const size_t n = size * count;
  if (s->written + n > s->max_bytes) {
    s->too_large = true;
    return 0;
  }
  if (s->text != nullptr) {
    s->text->append(data, n);
  } else {
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::write(s->fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        s->write_errno = w < 0 ? errno : EIO;
        return 0;
      }
      done += static_cast<size_t>(w);
    }
  }
  s->written += n;
  return n;
}

int keep_going(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stopping ? 1 : 0; }

// Failures that another try may not meet.
bool may_pass(CURLcode code, long status) {
  // Depends on CURLOPT_FAILONERROR, which turns statuses of 400 and above into this code: 503 is
  // tried again, 404 is not.
  if (code == CURLE_HTTP_RETURNED_ERROR) return status == 408 || status == 429 || status >= 500;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
  }
}

// The URL without what may be a secret (user and password, the query).
std::string shown_url(const std::string& url) {
  std::string out = url;
  const size_t query = out.find_first_of("?#");
  if (query != std::string::npos) out.erase(query);
  const size_t start = out.find("://");
  const size_t at = out.find('@', start == std::string::npos ? 0 : start);
  const size_t slash = out.find('/', start == std::string::npos ? 0 : start + 3);
  if (start != std::string::npos && at != std::string::npos && (slash == std::string::npos || at < slash)) {
    out.erase(start + 3, at + 1 - (start + 3));
  }
  return out;
}

download_result fetch(const config& c, const std::string& url, sink& s) {
  download_result r;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    r.error = "cannot start a download (libcurl)";
    return r;
  }
  char message[CURL_ERROR_SIZE] = "";
  std::string agent = vorlaxen::tools::version_line("vorlaxen-update");
  agent.pop_back();
  agent[agent.find(' ')] = '/';
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!c.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, c.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, c.connect_timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, c.timeout_seconds);
  // Less than 1 byte per second for stall_seconds ends the try as a timeout, which may_pass lets
  // repeat.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, c.stall_seconds);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_part);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &s);
  // libcurl calls the progress callback only with NOPROGRESS off; without it a stop would not
  // interrupt a running transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, keep_going);
  long wait = c.retry_wait_seconds;
  for (;;) {
    ++r.tries;
    s.written = 0;
    s.write_errno = 0;
    s.too_large = false;
    message[0] = '\0';
    if (s.text != nullptr) s.text->clear();
    // A failed try may leave part of a file. Truncating does not move the offset, so without the
    // seek the next try would write after a hole.
    if (s.fd >= 0 && (::ftruncate(s.fd, 0) != 0 || ::lseek(s.fd, 0, SEEK_SET) != 0)) {
      r.error = std::string("cannot empty the download's file: ") + std::strerror(errno);
      r.write_failed = true;
      break;
    }
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK) {
      r.ok = true;
      r.bytes = s.written;
      break;
    }
    const std::string where = shown_url(url);
    // Asked before the curl code, which names only an aborted callback, not why.
    if (stopping) {
      r.error = "stopped by a signal while downloading " + where;
      break;
    }
    if (s.write_errno != 0) {
      r.error = "cannot write the download of " + where + ": " + std::strerror(s.write_errno);
      r.write_failed = true;
      break;
    }
    if (s.too_large) {
      r.error = where + " is larger than " + std::to_string(s.max_bytes) + " bytes";
      break;
    }
    r.error =
        "cannot download " + where + ": " +
        (code == CURLE_HTTP_RETURNED_ERROR ? "the server answered " + std::to_string(status)
                                           : std::string(message[0] != '\0' ? message : curl_easy_strerror(code)));
    // With retries 3 and a first wait of 5 seconds, the pauses are 5, 10 and 20, and a fourth
    // failure is final.
    if (!may_pass(code, status) || r.tries > c.retries) break;
    struct timespec pause {
      static_cast<time_t>(wait), 0
    };
    // An interrupted sleep stores the time left in pause, so other signals don't lengthen the
    // wait.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR && !stopping) {
    }
    if (stopping) {
      r.error = "stopped by a signal while downloading " + where;
      break;
    }
    wait = wait * 2;
  }
  if (!r.ok && r.tries > 1) r.error += " (" + std::to_string(r.tries) + " tries)";
  curl_easy_cleanup(curl);
  return r;
}

}  // namespace

bool start_downloads() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

// Only stores to a sig_atomic_t, so a signal handler may call it.
void stop_downloads() { stopping = 1; }

// The descriptor stays open for the caller; its earlier contents are lost, and a failure can leave
// partial data.
download_result download_to_file(const config& c, const std::string& url, int fd, uint64_t max_bytes) {
  sink s;
  s.fd = fd;
  s.max_bytes = max_bytes;
  return fetch(c, url, s);
}

download_result download_to_text(const config& c, const std::string& url, std::string& text, uint64_t max_bytes) {
  sink s;
  s.text = &text;
  s.max_bytes = max_bytes;
  return fetch(c, url, s);
}

}  // namespace vorlaxen::update
