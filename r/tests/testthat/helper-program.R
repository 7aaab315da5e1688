# The command line that the package's numbers are compared with: the built
# program named by NETSIZE_PROGRAM (the CI sets it); tests that need it are
# skipped without it.
netsize_program <- function() {
  program <- Sys.getenv("NETSIZE_PROGRAM")
  if (!nzchar(program) || !file.exists(program)) skip("NETSIZE_PROGRAM does not name the built netsize program")
  program
}

# The program's standard output, standard error and exit status.
run_program <- function(args) {
  out <- tempfile()
  err <- tempfile()
  on.exit(unlink(c(out, err)))
  status <- system2(netsize_program(), shQuote(args), stdout = out, stderr = err)
  list(stdout = paste(readLines(out, warn = FALSE), collapse = "\n"),
       stderr = readLines(err, warn = FALSE), status = status)
}

program_json <- function(args) {
  skip_if_not_installed("jsonlite")
  run <- run_program(c(args, "--format", "json"))
  expect_equal(run$status, 0)
  jsonlite::fromJSON(run$stdout, simplifyVector = FALSE)
}

# JSON's null is a share or figure without a value: NaN (NA) in R.
json_number <- function(x) if (is.null(x)) NA_real_ else as.double(x)

# Every figure of the JSON output's bins and summary, in fit.
expect_same_figures <- function(fit, bins, summary, label) {
  expect_identical(fit$bins, vapply(bins, function(b) json_number(b$people_known), 0), label = label)
  # Every figure the library's summary has; the command line's JSON may
  # carry further ones the library does not have yet.
  for (field in intersect(setdiff(names(bins[[1]]), "people_known"), c("mean_share", names(fit$summary$bins)))) {
    expected <- vapply(bins, function(b) json_number(b[[field]]), 0)
    got <- if (field == "mean_share") unname(fit$shares) else fit$summary$bins[[field]]
    expect_identical(got, expected, label = paste(label, field))
  }
  # (The library's summary has no "smc" figures of the sampler's islands yet.)
  for (field in intersect(setdiff(names(summary), c("weights", "warning")),
                          c(names(fit$summary$run), "log_evidence", "log_evidence_se"))) {
    got <- if (startsWith(field, "log_evidence")) fit[[field]] else fit$summary$run[[field]]
    expected <- summary[[field]]
    if (!is.logical(expected)) expected <- json_number(expected)
    expect_identical(got, expected, label = paste(label, field))
  }
}
