test_that("ns_calibrate gives the command line's calibration for the same settings", {
  args <- c("calibrate", "--replicates", "20", "--ranks", "19", "--candidates", "400", "--surveys", "200",
            "--weights", "exact", "--tolerance", "1")
  json <- program_json(args)
  cal <- ns_calibrate(replicates = 20, ranks = 19, candidates = 400, surveys = 200, weights = "exact",
                      tolerance = 1, progress = FALSE)
  expect_s3_class(cal, "netsize_calibration")
  expect_identical(cal$report, ns_calibrate(replicates = 20, ranks = 19, candidates = 400, surveys = 200,
                                            weights = "exact", tolerance = 1, threads = 1)$report)
  run <- run_program(args[args != "--format"])
  expect_identical(sub("\n$", "", cal$report), run$stdout)
  expect_true(cal$verdict %in% c("pass", "warn", "fail"))
  expect_equal(nrow(as.data.frame(cal)), nrow(cal$bars))
  expect_equal(rowSums(cal$bars), rep(20 - cal$without_weight, nrow(cal$bars)), ignore_attr = TRUE)
  expect_output(print(cal), "replicates|Replicates")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(cal))
  expect_error(ns_calibrate(replicates = 0, candidates = 400, surveys = 200), "--replicates \"0\"",
               class = "netsize_error")
})
