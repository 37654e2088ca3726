// Copyright (c) Kestrix developers.

#include "vela/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace kestrix::vela {

namespace {

struct State {
  int fd;
  int last_error;
};

State* GetState(BIO* bio) { return static_cast<State*>(BIO_get_data(bio)); }

// The transfer result for OpenSSL: bytes moved, or -1 with the retry flag set when the socket
// would block (poll() then waits), or -1 with the error remembered.
int Finish(BIO* bio, ssize_t n, bool reading) {
  BIO_clear_retry_flags(bio);
  State* state = GetState(bio);
  if (n >= 0) {
    state->last_error = 0;
    return static_cast<int>(n);
  }
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
    if (reading) {
      BIO_set_retry_read(bio);
    } else {
      BIO_set_retry_write(bio);
    }
    return -1;
  }
  state->last_error = err;
  return -1;
}

int Write(BIO* bio, const char* data, int len) {
  return Finish(bio, ::send(GetState(bio)->fd, data, static_cast<size_t>(len), MSG_NOSIGNAL),
                false);
}

int Read(BIO* bio, char* data, int len) {
  if (data == nullptr) return 0;
  return Finish(bio, ::recv(GetState(bio)->fd, data, static_cast<size_t>(len), 0), true);
}

int Puts(BIO* bio, const char* text) {
  size_t len = 0;
  while (text[len] != '\0' && len < INT_MAX) ++len;
  return Write(bio, text, static_cast<int>(len));
}

long Ctrl(BIO*, int cmd, long, void*) {
  // The TLS layer asks to flush after each record; data is already in the kernel by then.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int Create(BIO* bio) {
  BIO_set_init(bio, 0);
  BIO_set_data(bio, nullptr);
  return 1;
}

int Destroy(BIO* bio) {
  delete GetState(bio);
  BIO_set_data(bio, nullptr);
  return 1;
}

// Made once and kept for the life of the process, as OpenSSL's own methods are.
const BIO_METHOD* Method() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrix socket");
    if (m == nullptr || BIO_meth_set_write(m, Write) != 1 || BIO_meth_set_read(m, Read) != 1 ||
        BIO_meth_set_puts(m, Puts) != 1 || BIO_meth_set_ctrl(m, Ctrl) != 1 ||
        BIO_meth_set_create(m, Create) != 1 || BIO_meth_set_destroy(m, Destroy) != 1) {
      BIO_meth_free(m);
      return static_cast<BIO_METHOD*>(nullptr);
    }
    return m;
  }();
  return method;
}

}  // namespace

BIO* new_socket_bio(int fd) {
  const BIO_METHOD* method = Method();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, new State{fd, 0});
  BIO_set_init(bio, 1);
  return bio;
}

int socket_bio_last_error(BIO* bio) {
  State* state = GetState(bio);
  return state == nullptr ? 0 : state->last_error;
}

}  // namespace kestrix::vela
