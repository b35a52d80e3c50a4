/*
 * Keeps two process-wide switches in atomics, so any thread may flip or read them without a lock;
 * MODEL_LOG reads the model switch each time it runs.
 */
#include "modelling/model_log.h"

#include <atomic>

namespace {

// Relaxed order: each switch is a lone flag that orders nothing else.
std::atomic<bool> model_log_switch{true};
std::atomic<bool> aux_log_switch{false};

// Two separate stores: a concurrent reader may briefly see one switch changed and the other not.
void SetSwitches(bool model, bool aux) {
  model_log_switch.store(model, std::memory_order_relaxed);
  aux_log_switch.store(aux, std::memory_order_relaxed);
}

}  // namespace

void ModelLogOn() { SetSwitches(true, true); }
void ModelLogOff() { SetSwitches(false, false); }
void ModelLogErrorsOnly() { SetSwitches(true, false); }
void ModelAuxOn() { aux_log_switch.store(true, std::memory_order_relaxed); }
void ModelAuxOff() { aux_log_switch.store(false, std::memory_order_relaxed); }

bool IsModelLogOn() { return model_log_switch.load(std::memory_order_relaxed); }
bool IsModelAuxOn() { return aux_log_switch.load(std::memory_order_relaxed); }
