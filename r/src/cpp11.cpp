// The entry points R calls (.Call), in the form cpp11::cpp_register()
// writes: each one's C++ exceptions and R's jumps are caught at the border.
#include "cpp11/declarations.hpp"
#include <R_ext/Visibility.h>

// netsize_r.cpp
cpp11::list estimate_(cpp11::list args);
// Converts the SEXP argument to the type estimate_ declares and its result back to a SEXP; an
// argument that does not convert ends as an R error. This text follows the declarations in
// netsize_r.cpp, so a changed signature there means running cpp_register() again.
extern "C" SEXP _netsize_estimate_(SEXP args) {
  BEGIN_CPP11
    return cpp11::as_sexp(estimate_(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(args)));
  END_CPP11
}
// netsize_r.cpp
cpp11::list draws_(cpp11::list table, double n, double seed);
// n and seed come as doubles because R has no 64-bit integer type; draws_ casts them.
extern "C" SEXP _netsize_draws_(SEXP table, SEXP n, SEXP seed) {
  BEGIN_CPP11
    return cpp11::as_sexp(draws_(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(table), cpp11::as_cpp<cpp11::decay_t<double>>(n), cpp11::as_cpp<cpp11::decay_t<double>>(seed)));
  END_CPP11
}
// netsize_r.cpp
cpp11::list calibrate_(cpp11::list args, double replicates, double ranks, std::string data_prior);
extern "C" SEXP _netsize_calibrate_(SEXP args, SEXP replicates, SEXP ranks, SEXP data_prior) {
  BEGIN_CPP11
    return cpp11::as_sexp(calibrate_(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(args), cpp11::as_cpp<cpp11::decay_t<double>>(replicates), cpp11::as_cpp<cpp11::decay_t<double>>(ranks), cpp11::as_cpp<cpp11::decay_t<std::string>>(data_prior)));
  END_CPP11
}
// netsize_r.cpp
cpp11::list tolerances_(cpp11::list args, double last);
extern "C" SEXP _netsize_tolerances_(SEXP args, SEXP last) {
  BEGIN_CPP11
    return cpp11::as_sexp(tolerances_(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(args), cpp11::as_cpp<cpp11::decay_t<double>>(last)));
  END_CPP11
}
// netsize_r.cpp
cpp11::list scaleup_estimate_(cpp11::list args);
extern "C" SEXP _netsize_scaleup_estimate_(SEXP args) {
  BEGIN_CPP11
    return cpp11::as_sexp(scaleup_estimate_(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(args)));
  END_CPP11
}
// netsize_r.cpp
cpp11::list scaleup_calibrate_(cpp11::list args, double replicates);
extern "C" SEXP _netsize_scaleup_calibrate_(SEXP args, SEXP replicates) {
  BEGIN_CPP11
    return cpp11::as_sexp(scaleup_calibrate_(cpp11::as_cpp<cpp11::decay_t<cpp11::list>>(args), cpp11::as_cpp<cpp11::decay_t<double>>(replicates)));
  END_CPP11
}

extern "C" {
// The number is how many arguments .Call must pass, 3 for table, n and seed, and has to match the
// function's own parameters; the row of NULLs ends the list.
static const R_CallMethodDef CallEntries[] = {
    {"_netsize_calibrate_", (DL_FUNC) &_netsize_calibrate_, 4},
    {"_netsize_draws_",     (DL_FUNC) &_netsize_draws_,     3},
    {"_netsize_estimate_",  (DL_FUNC) &_netsize_estimate_,  1},
    {"_netsize_scaleup_calibrate_", (DL_FUNC) &_netsize_scaleup_calibrate_, 2},
    {"_netsize_scaleup_estimate_", (DL_FUNC) &_netsize_scaleup_estimate_, 1},
    {"_netsize_tolerances_", (DL_FUNC) &_netsize_tolerances_, 2},
    {NULL, NULL, 0}
};
}

// R calls this by its name, R_init_ and the library's name, when it loads the library.
extern "C" attribute_visible void R_init_netsize(DllInfo* dll){
  R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
  // Turns off the search for symbols by name outside the table, so an entry left out of it cannot
  // be called.
  R_useDynamicSymbols(dll, FALSE);
  // Makes .Call take the registered symbol objects and refuse names given as strings.
  R_forceSymbols(dll, TRUE);
}
