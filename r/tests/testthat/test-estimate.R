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
    fit <- suppressMessages(do.call(ns_estimate, c(case$r, list(threads = 3))))
    json <- program_json(c(sub("^RESPONSES$", csv, case$cli), "--summary"))
    bins <- json$bins
    expect_identical(fit$bins, vapply(bins, function(b) json_number(b$people_known), 0), label = case$name)
    for (field in setdiff(names(bins[[1]]), "people_known")) {
      expected <- vapply(bins, function(b) json_number(b[[field]]), 0)
      got <- if (field == "mean_share") unname(fit$shares) else fit$summary$bins[[field]]
      expect_identical(got, expected, label = paste(case$name, field))
    }
    for (field in setdiff(names(json$summary), c("weights", "warning"))) {
      got <- if (startsWith(field, "log_evidence")) fit[[field]] else fit$summary$run[[field]]
      expected <- json$summary[[field]]
      if (!is.logical(expected)) expected <- json_number(expected)
      expect_identical(got, expected, label = paste(case$name, field))
    }
  }
})

test_that("a refused setting stops with the command line's message and status", {
  refused <- list(
    list(r = list(candidates = 0), cli = c("--candidates", "0")),
    list(r = list(prior = "beta"), cli = c("--prior", "beta")),
    list(r = list(sampler = "smc"), cli = c("--sampler", "smc")),
    list(r = list(observed = c(3, 0, 0, 0), weights = "exact", tolerance = -1),
         cli = c("--observed", "3,0,0,0", "--weights", "exact", "--tolerance", "-1")),
    list(r = list(bins = c(64, 32)), cli = c("--bins", "64,32")))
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
    list(args = list(known = c(a = 10)), message = "known: scale-up surveys .* not available yet"))
  for (case in cases) {
    expect_error(do.call(ns_estimate, case$args), case$message, class = "netsize_error")
  }
})

test_that("a respondent's answer netsize cannot use names the respondent", {
  expect_error(ns_estimate(data.frame(m = c(0, 1.5)), candidates = 10, surveys = 10),
               "respondent 2's answer 1.5", class = "netsize_error")
})
