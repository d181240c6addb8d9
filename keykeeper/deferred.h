// Requests whose reply is completed later. The slow part of such a request
// (an exchange with the token helper, a signature) runs on a thread of its
// lane, off the event loop; its finishing step then runs on the loop and
// appends the one reply. A connection with such a request outstanding runs
// no further request of its own until that reply is in its output, so its
// replies keep their request order, while every other connection is served
// meanwhile.
//
// The token lane has one thread: the helper answers one request at a time.
// The signing lane has the number of threads set_signing_threads chose; with
// one, signatures run inline, at once, on the loop.
#pragma once

#include <functional>
#include <vector>

#include "sockettable.h"

enum class WorkLane { token, signing };

// Runs off the loop, inside a recoverable scope of its thread: it must touch
// nothing the loop owns, only what it was handed.
using DeferredWork = std::function<void()>;
// Runs on the loop, inside a recoverable scope, and appends exactly one
// reply to the entry. When the connection has closed meanwhile it still
// runs (it may change the identity store), on an entry whose output is
// discarded.
using DeferredFinish = std::function<void(AgentSocket&)>;

// Hands the rest of the request being executed on `entry` to its lane; the
// last thing a handler does. The connection runs no further request until
// `finish` has run.
void defer_reply(AgentSocket& entry, WorkLane lane, DeferredWork work, DeferredFinish finish);

// Work of the agent's own, for no request: `finish` (which may be empty)
// runs on the loop after `work`.
void defer_task(WorkLane lane, DeferredWork work, std::function<void()> finish);

// The loop's word that nothing but the request it runs now waits for it
// (one ready descriptor, no request queued): a signature then runs inline
// unless another is under way, as no thread could start it sooner, and the
// reply saves the trip through a signing thread.
void set_loop_quiet(bool quiet);

// How many threads sign; 1 (the least) signs inline.
void set_signing_threads(unsigned count);
unsigned signing_threads();

// The index of the calling signing thread (0 up to the count), or -1 on
// any other thread.
int signing_thread_index();

// A descriptor that is readable while finished work waits for its
// finishing step.
int deferred_wake_fd();
// Runs the finishing step of all finished work; the indices of the
// connections that got replies are appended to `answered`.
void finish_deferred(std::vector<size_t>& answered);
