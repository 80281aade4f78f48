// Helper threads for the simulation tick: the world step's islands (a rider
// touching nobody is an island of its own) and the riders' contact tests.
//
// Whatever runs on the pool gives the same numbers, to the bit, as on one
// thread. The physics library splits one island's step into stages it would
// share among threads; shared, the order in which a body's joint forces are
// summed (and limit motors add their torque) follows the threads' timing, and
// the same ride comes out different from run to run. So the pool runs every
// stage an island's step posts on the thread that started that island, in
// the order one thread would, and only whole islands run side by side.
#pragma once

#include <ode/ode.h>

struct StepPool;

// A pool of `threads` threads, the calling thread counted: 2 starts one
// helper. Null for fewer than 2 (or when no helper could start). One thread
// at a time uses a pool from outside it (the one that ticks its world).
StepPool* open_step_pool(int threads);
void close_step_pool(StepPool* pool);
int step_pool_threads(const StepPool* pool);

// Hands the world step's islands to the pool (null: the calling thread
// alone). The pool must outlive the world's use of it: hand it back (null)
// before closing the pool.
void use_step_pool(dWorldID world, StepPool* pool);

// job(context, i) for every i in 0..n-1, spread over the pool's threads (the
// caller's too); returns when all are done. Jobs must not touch one another's
// data, nor the physics world. Without a pool the caller runs them in order.
void run_on_step_pool(StepPool* pool, int n, void (*job)(void* context, int i), void* context);
