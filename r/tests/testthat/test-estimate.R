# The package's numbers are the command line's, to the bit, for the same
# settings: each case runs both and compares every figure the JSON output has.
respondents <- data.frame(id = 1:12, matches = c(0, 1, NA, 2, 0, 7, 3, 0, 1, NA, 4, 0))

cases <- list(
  list(name = "the reduced built-in run",
       r = list(candidates = 320, surveys = 1000),
       cli = c("--candidates", "320", "--surveys", "1000")),
  list(name = "exact weights, the smc sampler, a Dirichlet prior and a seed",
       r = list(observed = c(60, 55, 20, 13), weights = "exact", sampler = "smc", prior = "dirichlet:2",
                candidates = 2000, seed = 7, tolerance = 1),
       cli = c("--observed", "60,55,20,13", "--weights", "exact", "--sampler", "smc", "--prior", "dirichlet:2",
               "--candidates", "2000", "--seed", "7", "--tolerance", "1")),
  list(name = "respondents' answers in five categories with other bins and chance",
       r = list(data = respondents, column = "matches", categories = 5, match_probability = 1 / 250,
                bins = c(10, 100, 1000), candidates = 640, surveys = 500, seed = 2, weights = "exact"),
       cli = c("--responses", "RESPONSES", "--responses-column", "matches", "--categories", "5",
               "--match-probability", "1/250", "--bins", "10,100,1000", "--candidates", "640", "--surveys", "500",
               "--seed", "2", "--weights", "exact"))
)

test_that("ns_estimate gives the command line's figures for the same settings", {
  csv <- tempfile(fileext = ".csv")
  on.exit(unlink(csv))
  write.csv(respondents, csv, row.names = FALSE, na = "NA")
  for (case in cases) {
    fit <- suppressMessages(do.call(ns_estimate, c(case$r, list(threads = 3, format = "json"))))
    args <- c(sub("^RESPONSES$", csv, case$cli), "--summary")
    json <- program_json(args)
    expect_same_figures(fit, json$bins, json$summary, case$name)
    # (The JSON of respondents names their file.)
    if (is.null(case$r$data)) {
      expect_identical(sub("\n$", "", fit$report), run_program(c(args, "--format", "json"))$stdout)
    }
  }
})

test_that("a tolerance range gives the command line's figures for each tolerance", {
  cli <- c("--tolerance", "0..2", "--weights", "exact", "--candidates", "640", "--surveys", "500")
  json <- program_json(cli)
  range <- ns_estimate(tolerance = 0:2, weights = "exact", candidates = 640, surveys = 500)
  expect_s3_class(range, "netsize_tolerances")
  expect_identical(range$tolerances, c(0, 1, 2))
  expect_identical(sub("\n$", "", range$report), run_program(cli)$stdout)
  for (i in 1:3) expect_same_figures(range$fits[[i]], json$tolerances[[i]]$bins, json$tolerances[[i]]$summary, i)
  df <- as.data.frame(range)
  expect_identical(df$mean_share[df$tolerance == 2], unname(range$fits[[3]]$shares))
  expect_output(print(range), "tolerance 2")
  expect_error(ns_estimate(tolerance = c(0, 2)), "consecutive whole numbers", class = "netsize_error")
})

test_that("a refused setting stops with the command line's message and status", {
  refused <- list(
    list(r = list(candidates = 0), cli = c("--candidates", "0")),
    list(r = list(prior = "beta"), cli = c("--prior", "beta")),
    list(r = list(sampler = "smc"), cli = c("--sampler", "smc")),
    list(r = list(observed = c(3, 0, 0, 0), weights = "exact", tolerance = -1),
         cli = c("--observed", "3,0,0,0", "--weights", "exact", "--tolerance", "-1")),
    list(r = list(bins = c(64, 32)), cli = c("--bins", "64,32")),
    list(r = list(seed = "576460752303423488"), cli = c("--seed", "576460752303423488")))
  for (case in refused) {
    run <- run_program(case$cli)
    err <- tryCatch(do.call(ns_estimate, case$r), netsize_error = identity)
    expect_s3_class(err, "netsize_error")
    expect_identical(conditionMessage(err), run$stderr, label = paste(case$cli, collapse = " "))
    expect_identical(err$status, as.double(run$status))
  }
})

test_that("arguments of the wrong type or shape are refused before the run", {
  cases <- list(
    list(args = list(candidates = "many"), message = "candidates = many: expected a whole number"),
    list(args = list(candidates = 2.5), message = "candidates = 2.5: expected a whole number"),
    list(args = list(seed = -1), message = "seed = -1: expected a whole number, 0 or more"),
    list(args = list(observed = c(1, 2), data = data.frame(a = 1)), message = "not both"),
    list(args = list(data = data.frame(a = 1, b = 2)), message = "data has 2: a, b"),
    list(args = list(data = data.frame(a = "x")), message = "numbers of people known"),
    list(args = list(observed = c(1, 2, 3), categories = 4), message = "the number of observed counts \\(3\\)"),
    list(args = list(known = c(a = 10)), message = "needs data, known and population; data is not given"),
    list(args = list(holdout = TRUE), message = "holdout is for a scale-up survey"))
  for (case in cases) {
    expect_error(do.call(ns_estimate, case$args), case$message, class = "netsize_error")
  }
})

test_that("a respondent's answer netsize cannot use names the respondent", {
  expect_error(ns_estimate(data.frame(m = c(0, 1.5)), candidates = 10, surveys = 10),
               "respondent 2's answer 1.5", class = "netsize_error")
})
