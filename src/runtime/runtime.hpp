// One include for the asynchronous primitives every task uses.
#pragma once

#include "runtime/async_mutex.hpp"
#include "runtime/async_rwlock.hpp"
#include "runtime/channel.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/notify.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
