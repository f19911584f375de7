#include "platform/SocketBatch.h"

#include <liburing.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/SocketCalls.h"

namespace platform {
namespace {

constexpr unsigned RING_ENTRIES = SocketBatch::MAX_OPS;

// Sends never wait inside the kernel: a full socket answers EAGAIN at once,
// as the plain non-blocking send does, instead of being parked until the
// peer reads.
constexpr int SEND_FLAGS = MSG_NOSIGNAL | MSG_DONTWAIT;

int SetUpRing(io_uring* ring) {
  // One thread submits and nobody else needs the completions' task work
  // run early; older kernels refuse the flags, then the plain ring does.
  io_uring_params params{};
  params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_COOP_TASKRUN;
  int rc = io_uring_queue_init_params(RING_ENTRIES, ring, &params);
  if (rc == -EINVAL) rc = io_uring_queue_init(RING_ENTRIES, ring, 0);
  return rc;
}

}  // namespace

SocketBatchChoice ProbeSocketBatch() {
  SocketBatchChoice choice;
  // A kernel without io_uring (ENOSYS), one where it is switched off
  // (io_uring_disabled: EPERM) or a seccomp filter that refuses it all end
  // here.
  io_uring ring{};
  int rc = SetUpRing(&ring);
  if (rc < 0) {
    choice.kind = SOCKET_BATCH_SINGLE;
    choice.error = SystemError(-rc);
    return choice;
  }
  io_uring_queue_exit(&ring);
  choice.kind = SOCKET_BATCH_URING;
  return choice;
}

class SocketBatch::Ring {
 public:
  io_uring ring{};
  uint64_t generation = 0;
};

SocketBatch::SocketBatch() {
  if (ChooseSocketBatch().kind != SOCKET_BATCH_URING) return;
  auto ring = std::make_unique<Ring>();
  if (SetUpRing(&ring->ring) < 0) return;
  ring_ = std::move(ring);
}

SocketBatch::~SocketBatch() {
  if (ring_) io_uring_queue_exit(&ring_->ring);
}

bool SocketBatch::Batched() const { return ring_ != nullptr; }

void SocketBatch::Send(SocketSendOp* ops, size_t count) {
  if (!ring_) {
    SendOneByOne(ops, count);
    return;
  }
  io_uring* ring = &ring_->ring;
  while (count > 0) {
    const size_t part = count < MAX_OPS ? count : MAX_OPS;
    // Completions of an earlier batch that the ring could not deliver carry
    // another generation and are never taken for this one's.
    const uint64_t generation = ++ring_->generation;
    size_t prepared = 0;
    for (; prepared < part; ++prepared) {
      io_uring_sqe* sqe = io_uring_get_sqe(ring);
      if (sqe == nullptr) break;
      ops[prepared].result = -1;
      ops[prepared].error = Error();
      io_uring_prep_send(sqe, ops[prepared].handle, ops[prepared].data, ops[prepared].n, SEND_FLAGS);
      io_uring_sqe_set_data64(sqe, (generation << 8) | prepared);
    }
    // The sends are issued in order while the submission is made and none
    // of them waits, so waiting for all of them ends at once.
    int rc;
    do {
      CountSocketCall();
      rc = io_uring_submit_and_wait(ring, static_cast<unsigned>(prepared));
    } while (rc == -EINTR);
    size_t done = 0;
    int failure = rc < 0 ? -rc : 0;
    while (failure == 0 && done < prepared) {
      io_uring_cqe* cqe = nullptr;
      int wait = io_uring_peek_cqe(ring, &cqe);
      if (wait == -EAGAIN) {
        // A completion that the kernel finished on a worker arrives late.
        CountSocketCall();
        wait = io_uring_wait_cqe(ring, &cqe);
        if (wait == -EINTR) continue;
      }
      if (wait < 0) {
        failure = -wait;
        break;
      }
      const uint64_t tag = io_uring_cqe_get_data64(cqe);
      const size_t at = static_cast<size_t>(tag & 0xFF);
      if ((tag >> 8) == (generation & (UINT64_MAX >> 8)) && at < prepared) {
        if (cqe->res >= 0) {
          ops[at].result = cqe->res;
        } else {
          ops[at].error = SystemError(-cqe->res);
        }
        ++done;
      }
      io_uring_cqe_seen(ring, cqe);
    }
    if (done < prepared) {
      // The ring itself failed, not a send: the sends it did not report
      // count as failed with its error, so their bytes stay queued and are
      // never sent twice.
      for (size_t i = 0; i < prepared; ++i) {
        if (ops[i].result == -1 && ops[i].error.ok()) ops[i].error = SystemError(failure != 0 ? failure : EIO);
      }
    }
    ops += prepared;
    count -= prepared;
  }
}

}  // namespace platform
