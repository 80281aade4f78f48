#include "sim/step_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"

namespace {

struct Wait {
    bool done = false;  // under the pool's lock
};

// One posted call of the physics library (or of run_on_step_pool). It may
// start once `deps` falls to 0; while it runs it holds one count of its own,
// so that calls it posts against itself keep it from finishing until they
// have; it finishes when the count falls to 0 again. Each on a cache line of
// its own: neighbouring calls are used by different threads at once.
struct alignas(64) Call {
    dThreadedCallFunction* fn = nullptr;
    void* context = nullptr;
    dcallindex_t index = 0;
    std::atomic<std::ptrdiff_t> deps{0};
    std::atomic<bool> started{false};
    std::atomic<int> fault{0};
    Call* dependent = nullptr;
    int* summary_fault = nullptr;
    Wait* wait = nullptr;
    Call* next = nullptr;  // in a queue or the free list
};

struct CallQueue {
    Call* head = nullptr;
    Call* tail = nullptr;
    void push(Call* c) {
        c->next = nullptr;
        if (tail)
            tail->next = c;
        else
            head = c;
        tail = c;
    }
    Call* pop() {
        Call* c = head;
        if (c) {
            head = c->next;
            if (!head) tail = nullptr;
        }
        return c;
    }
    bool empty() const { return head == nullptr; }
};

// The calls posted by the call this thread is running: they run here, after
// it, in the order they were posted.
struct LocalCalls {
    StepPool* pool;
    CallQueue queue;
};
thread_local LocalCalls* t_local = nullptr;

// Each thread keeps spare calls of its own: an island's step posts a dozen
// calls, and taking every one from a list shared under a lock made the two
// threads fight over that lock's cache line for a good part of the step.
struct alignas(64) SpareCalls {
    Call* head = nullptr;
    int count = 0;
};
constexpr int kSpareBatch = 32;               // taken from the shared list at once
constexpr int kMostSpares = 4 * kSpareBatch;  // beyond this, a batch goes back

// Which of its pool's threads this is: helpers 1.., any other thread 0 (the
// one that steps the world).
thread_local const StepPool* t_helper_of = nullptr;
thread_local int t_helper_index = 0;

}  // namespace

struct StepPool {
    int threads = 1;
    std::unique_ptr<SpareCalls[]> spares;  // one a thread
    std::vector<std::thread> helpers;

    std::mutex lock;  // the shared queue, the waits, stopping
    std::condition_variable wake;
    CallQueue shared;
    bool stopping = false;

    std::mutex free_lock;  // the spare calls
    Call* free_calls = nullptr;
    size_t call_count = 0;
    std::vector<std::unique_ptr<Call[]>> blocks;

    // run_on_step_pool's share-out.
    Wait spread_wait;
    std::atomic<int> spread_next{0};
    int spread_n = 0;
    int spread_chunk = 1;
    void (*spread_job)(void*, int) = nullptr;
    void* spread_context = nullptr;
};

namespace {

void reserve_calls(StepPool& p, size_t n) {
    std::lock_guard<std::mutex> g(p.free_lock);
    if (p.call_count >= n) return;
    size_t more = std::max(n - p.call_count, size_t(64));
    std::unique_ptr<Call[]> block(new Call[more]);
    for (size_t i = 0; i < more; ++i) {
        block[i].next = p.free_calls;
        p.free_calls = &block[i];
    }
    p.call_count += more;
    p.blocks.push_back(std::move(block));
}

SpareCalls& spares_of(StepPool& p) { return p.spares[t_helper_of == &p ? t_helper_index : 0]; }

Call* take_call(StepPool& p) {
    SpareCalls& s = spares_of(p);
    while (!s.head) {
        {
            std::lock_guard<std::mutex> g(p.free_lock);
            while (p.free_calls && s.count < kSpareBatch) {
                Call* c = p.free_calls;
                p.free_calls = c->next;
                c->next = s.head;
                s.head = c;
                ++s.count;
            }
        }
        // More calls at once than the library asked room for: rare.
        if (!s.head) reserve_calls(p, p.call_count + 64);
    }
    Call* c = s.head;
    s.head = c->next;
    --s.count;
    return c;
}

// Back to this thread's spares; a batch goes back to the shared list when
// they pile up (calls posted on one thread and finished on another drift).
void give_back(StepPool& p, Call* c) {
    SpareCalls& s = spares_of(p);
    c->next = s.head;
    s.head = c;
    if (++s.count <= kMostSpares) return;
    std::lock_guard<std::mutex> g(p.free_lock);
    for (int i = 0; i < kSpareBatch; ++i) {
        Call* x = s.head;
        s.head = x->next;
        x->next = p.free_calls;
        p.free_calls = x;
    }
    s.count -= kSpareBatch;
}

void enqueue(StepPool& p, Call* c) {
    if (t_local && t_local->pool == &p) {
        t_local->queue.push(c);
        return;
    }
    {
        std::lock_guard<std::mutex> g(p.lock);
        p.shared.push(c);
    }
    p.wake.notify_one();
}

void release(StepPool& p, Call* c, std::ptrdiff_t change);

void finish(StepPool& p, Call* c) {
    int fault = c->fault.load();
    if (fault && c->summary_fault) *c->summary_fault = 1;
    Call* dependent = c->dependent;
    if (fault && dependent) dependent->fault.store(1);
    Wait* wait = c->wait;
    give_back(p, c);
    if (wait) {
        {
            std::lock_guard<std::mutex> g(p.lock);
            wait->done = true;
        }
        p.wake.notify_all();
    }
    if (dependent) release(p, dependent, -1);
}

void release(StepPool& p, Call* c, std::ptrdiff_t change) {
    if (c->deps.fetch_add(change) + change != 0) return;
    if (c->started.load()) {
        finish(p, c);
        return;
    }
    c->started.store(true);
    c->deps.store(1);
    enqueue(p, c);
}

void run_call(StepPool& p, Call* c) {
    if (!c->fn(c->context, c->index, reinterpret_cast<dCallReleaseeID>(c))) c->fault.store(1);
    release(p, c, -1);
}

// Runs a call from the shared queue, then everything it posted here.
void run_with_local_calls(StepPool& p, Call* c) {
    LocalCalls local{&p, {}};
    LocalCalls* outer = t_local;
    t_local = &local;
    run_call(p, c);
    while (Call* x = local.queue.pop()) run_call(p, x);
    t_local = outer;
}

void helper_loop(StepPool* p, int index) {
    t_helper_of = p;
    t_helper_index = index;
    std::unique_lock<std::mutex> g(p->lock);
    for (;;) {
        p->wake.wait(g, [p] { return p->stopping || !p->shared.empty(); });
        if (p->stopping) return;
        Call* c = p->shared.pop();
        g.unlock();
        run_with_local_calls(*p, c);
        g.lock();
    }
}

// The calling thread helps with the shared queue until the wait is done.
bool wait_for(StepPool& p, Wait& w, const dThreadedWaitTime* timeout) {
    auto until = std::chrono::steady_clock::now();
    if (timeout)
        until += std::chrono::seconds(timeout->wait_sec) + std::chrono::nanoseconds(timeout->wait_nsec);
    std::unique_lock<std::mutex> g(p.lock);
    while (!w.done) {
        if (Call* c = p.shared.pop()) {
            g.unlock();
            run_with_local_calls(p, c);
            g.lock();
            continue;
        }
        if (!timeout) {
            p.wake.wait(g);
        } else if (p.wake.wait_until(g, until) == std::cv_status::timeout) {
            break;
        }
    }
    return w.done;
}

StepPool& pool_of(dThreadingImplementationID impl) { return *reinterpret_cast<StepPool*>(impl); }

// The physics library's threading interface.

struct MutexGroup {
    std::unique_ptr<std::mutex[]> mutexes;
};

dMutexGroupID alloc_mutex_group(dThreadingImplementationID, dmutexindex_t n, const char* const*) {
    auto* g = new MutexGroup;
    g->mutexes.reset(new std::mutex[n]);
    return reinterpret_cast<dMutexGroupID>(g);
}
void free_mutex_group(dThreadingImplementationID, dMutexGroupID g) { delete reinterpret_cast<MutexGroup*>(g); }
void lock_group_mutex(dThreadingImplementationID, dMutexGroupID g, dmutexindex_t i) {
    reinterpret_cast<MutexGroup*>(g)->mutexes[i].lock();
}
void unlock_group_mutex(dThreadingImplementationID, dMutexGroupID g, dmutexindex_t i) {
    reinterpret_cast<MutexGroup*>(g)->mutexes[i].unlock();
}

dCallWaitID alloc_call_wait(dThreadingImplementationID) { return reinterpret_cast<dCallWaitID>(new Wait); }
void reset_call_wait(dThreadingImplementationID impl, dCallWaitID w) {
    std::lock_guard<std::mutex> g(pool_of(impl).lock);
    reinterpret_cast<Wait*>(w)->done = false;
}
void free_call_wait(dThreadingImplementationID, dCallWaitID w) { delete reinterpret_cast<Wait*>(w); }

void post_call(dThreadingImplementationID impl, int* summary_fault, dCallReleaseeID* out_releasee,
               ddependencycount_t deps, dCallReleaseeID dependent, dCallWaitID wait, dThreadedCallFunction* fn,
               void* context, dcallindex_t index, const char*) {
    StepPool& p = pool_of(impl);
    Call* c = take_call(p);
    c->fn = fn;
    c->context = context;
    c->index = index;
    c->fault.store(0);
    c->dependent = reinterpret_cast<Call*>(dependent);
    c->summary_fault = summary_fault;
    c->wait = reinterpret_cast<Wait*>(wait);
    c->started.store(deps == 0);
    c->deps.store(deps == 0 ? 1 : std::ptrdiff_t(deps));
    if (out_releasee) *out_releasee = reinterpret_cast<dCallReleaseeID>(c);
    if (deps == 0) enqueue(p, c);
}

void alter_call_dependencies_count(dThreadingImplementationID impl, dCallReleaseeID target, ddependencychange_t change) {
    release(pool_of(impl), reinterpret_cast<Call*>(target), std::ptrdiff_t(change));
}

void wait_call(dThreadingImplementationID impl, int* out_status, dCallWaitID w, const dThreadedWaitTime* timeout,
               const char*) {
    bool done = wait_for(pool_of(impl), *reinterpret_cast<Wait*>(w), timeout);
    if (out_status) *out_status = done ? 1 : 0;
}

unsigned retrieve_thread_count(dThreadingImplementationID impl) { return unsigned(pool_of(impl).threads); }

int preallocate_resources_for_calls(dThreadingImplementationID impl, ddependencycount_t n) {
    reserve_calls(pool_of(impl), size_t(n));
    return 1;
}

const dThreadingFunctionsInfo* pool_functions() {
    static const dThreadingFunctionsInfo info = [] {
        dThreadingFunctionsInfo f{};
        f.struct_size = sizeof f;
        f.alloc_mutex_group = alloc_mutex_group;
        f.free_mutex_group = free_mutex_group;
        f.lock_group_mutex = lock_group_mutex;
        f.unlock_group_mutex = unlock_group_mutex;
        f.alloc_call_wait = alloc_call_wait;
        f.reset_call_wait = reset_call_wait;
        f.free_call_wait = free_call_wait;
        f.post_call = post_call;
        f.alter_call_dependencies_count = alter_call_dependencies_count;
        f.wait_call = wait_call;
        f.retrieve_thread_count = retrieve_thread_count;
        f.preallocate_resources_for_calls = preallocate_resources_for_calls;
        return f;
    }();
    return &info;
}

int spread_call(void* context, dcallindex_t, dCallReleaseeID) {
    StepPool& p = *static_cast<StepPool*>(context);
    for (int i; (i = p.spread_next.fetch_add(p.spread_chunk)) < p.spread_n;)
        for (int end = std::min(i + p.spread_chunk, p.spread_n); i < end; ++i) p.spread_job(p.spread_context, i);
    return 1;
}

int nothing_call(void*, dcallindex_t, dCallReleaseeID) { return 1; }

}  // namespace

StepPool* open_step_pool(int threads) {
    if (threads < 2) return nullptr;
    auto p = std::make_unique<StepPool>();
    p->threads = threads;
    p->spares.reset(new SpareCalls[size_t(threads)]);
    reserve_calls(*p, 256);
    try {
        for (int i = 1; i < threads; ++i) p->helpers.emplace_back(helper_loop, p.get(), i);
    } catch (const std::exception&) {
        log_printf("physics: no helper threads (%d asked); the tick runs on one\n", threads - 1);
        close_step_pool(p.release());
        return nullptr;
    }
    return p.release();
}

void close_step_pool(StepPool* pool) {
    if (!pool) return;
    {
        std::lock_guard<std::mutex> g(pool->lock);
        pool->stopping = true;
    }
    pool->wake.notify_all();
    for (std::thread& t : pool->helpers) t.join();
    delete pool;
}

int step_pool_threads(const StepPool* pool) { return pool ? pool->threads : 1; }

void use_step_pool(dWorldID world, StepPool* pool) {
    if (!pool) {
        dWorldSetStepThreadingImplementation(world, nullptr, nullptr);
        dWorldSetStepIslandsProcessingMaxThreadCount(world, 1);
        return;
    }
    dWorldSetStepIslandsProcessingMaxThreadCount(world, unsigned(pool->threads));
    dWorldSetStepThreadingImplementation(world, pool_functions(), reinterpret_cast<dThreadingImplementationID>(pool));
}

void run_on_step_pool(StepPool* pool, int n, void (*job)(void*, int), void* context) {
    if (!pool || n < 2) {
        for (int i = 0; i < n; ++i) job(context, i);
        return;
    }
    StepPool& p = *pool;
    p.spread_next.store(0);
    p.spread_n = n;
    // Neighbouring jobs in runs: jobs write to neighbouring slots of arrays,
    // and two threads taking turns along them would share cache lines; a few
    // runs a thread still even out jobs of unequal cost.
    p.spread_chunk = std::max(1, n / (4 * p.threads));
    p.spread_job = job;
    p.spread_context = context;
    {
        std::lock_guard<std::mutex> g(p.lock);
        p.spread_wait.done = false;
    }
    auto impl = reinterpret_cast<dThreadingImplementationID>(pool);
    int helpers = std::min(p.threads - 1, n - 1);
    dCallReleaseeID all_done = nullptr;
    post_call(impl, nullptr, &all_done, ddependencycount_t(helpers), nullptr,
              reinterpret_cast<dCallWaitID>(&p.spread_wait), nothing_call, nullptr, 0, nullptr);
    for (int i = 0; i < helpers; ++i) post_call(impl, nullptr, nullptr, 0, all_done, nullptr, spread_call, pool, 0, nullptr);
    spread_call(pool, 0, nullptr);
    wait_for(p, p.spread_wait, nullptr);
}
