# Ctrl-C during a run stops it within a second and leaves R usable: an R
# process runs a long estimate under tryCatch, is sent SIGINT, and must go
# on to its next line.
test_that("an interrupt stops a run and R carries on", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(netsize)",
    "cat('started\\n')",
    "r <- tryCatch(ns_estimate(candidates = 200000, surveys = 1e5, threads = 2, progress = FALSE),",
    "              interrupt = function(e) 'interrupted')",
    "cat(r, 1 + 1, '\\n')"), script)
  p <- processx::process$new(file.path(R.home("bin"), "Rscript"), script, stdout = "|", stderr = "|")
  on.exit(p$kill(), add = TRUE)
  started <- character()
  deadline <- Sys.time() + 20
  while (!length(started) && Sys.time() < deadline) {
    p$poll_io(1000)
    started <- p$read_output_lines()
  }
  expect_identical(started, "started")
  Sys.sleep(1)  # the run is under way
  sent <- Sys.time()
  p$interrupt()
  p$wait(10000)
  expect_false(p$is_alive())
  # Within a second on a quiet machine; the bound leaves room for a busy
  # one (CI runs this beside other suites), while a run that ignored the
  # interrupt would go on for minutes.
  expect_lt(as.numeric(Sys.time() - sent, units = "secs"), 5)
  expect_identical(trimws(p$read_all_output()), "interrupted 2")
})
