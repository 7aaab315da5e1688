test_that("ns_calibrate gives the command line's calibration for the same settings", {
  args <- c("calibrate", "--replicates", "20", "--ranks", "19", "--candidates", "400", "--surveys", "200",
            "--weights", "exact", "--tolerance", "1")
  json <- program_json(args)
  cal <- ns_calibrate(replicates = 20, ranks = 19, candidates = 400, surveys = 200, weights = "exact",
                      tolerance = 1, progress = FALSE)
  expect_s3_class(cal, "netsize_calibration")
  expect_identical(sub("\n$", "", cal$report), run_program(args)$stdout)
  expect_identical(cal$verdict, json$verdict)
  q <- cal$quantities
  expect_identical(q$quantity, vapply(json$quantities, function(j) j$quantity, ""))
  for (field in c("chi_square", "chi_square_p", "ks_statistic", "ks_p", "coverage")) {
    expect_identical(q[[field]], vapply(json$quantities, function(j) json_number(j[[field]]), 0), label = field)
  }
  expect_identical(q$verdict, vapply(json$quantities, function(j) j$verdict, ""))
  bars <- t(vapply(json$quantities, function(j) as.double(unlist(j$rank_bars)), rep(0, 10)))
  expect_identical(unname(cal$bars), bars)
  expect_identical(as.data.frame(cal)$coverage, q$coverage)
  expect_output(print(cal), cal$verdict)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(cal))
  expect_error(ns_calibrate(replicates = 0, candidates = 400, surveys = 200), "--replicates \"0\"",
               class = "netsize_error")
})
