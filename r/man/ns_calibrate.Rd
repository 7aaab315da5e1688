\name{ns_calibrate}
\alias{ns_calibrate}
\alias{netsize_calibration}
\alias{print.netsize_calibration}
\alias{plot.netsize_calibration}
\alias{as.data.frame.netsize_calibration}
\title{Simulation-based calibration of a run's settings}
\description{
What \code{netsize calibrate} does: draws truths from the data prior,
simulates a survey from each (the survey's size, categories, tolerance and
match probability), estimates it with the run's settings, and tests that
the truth's rank among posterior draws is uniform (chi-square,
Kolmogorov-Smirnov) and that the 90\% intervals cover it 90\% of the time.
}
\usage{
ns_calibrate(data = NULL, observed = NULL, known = NULL, population = NULL,
             hidden = NULL, column = NULL, categories = 4,
             match_probability = 1/365, tolerance = 3, candidates = 100000,
             surveys = 10000, seed = 0, threads = NULL,
            bins = c(16, 32, 64, 128, 256, 512, 1024, 2048),
             prior = "uniform", weights = "simulated", sampler = "prior",
             replicates = 200, ranks = 99, data_prior = NULL,
             format = "markdown", progress = interactive(), top_code = NULL,
             id_column = NULL)
\method{print}{netsize_calibration}(x, ...)
\method{plot}{netsize_calibration}(x, ...)
\method{as.data.frame}{netsize_calibration}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{data, observed, known, population, hidden, column, categories,
    match_probability, tolerance, candidates, surveys, seed, threads, bins,
    prior, weights, sampler, format, progress, top_code, id_column}{the
    run's settings, as for \code{\link{ns_estimate}}.}
  \item{replicates}{simulated surveys to estimate (\code{--replicates});
    for a scale-up survey 50 unless given, simulated tables like
    \code{data}'s.}
  \item{ranks}{posterior draws each truth is ranked among (\code{--ranks}).}
  \item{data_prior}{the prior the truths are drawn from; \code{NULL}, the
    run's prior (\code{--data-prior}).}
  \item{x}{a \code{netsize_calibration}.}
  \item{row.names, optional}{as for \code{as.data.frame}.}
  \item{...}{passed on to \code{barplot} by \code{plot}; otherwise unused.}
}
\value{
An object of class \code{netsize_calibration}: \code{verdict} (pass, warn
or fail), \code{quantities} (a data frame with a row per checked quantity:
its tests, coverage and verdict), \code{bars} (the rank histograms, a row
per quantity), \code{replicates}, \code{ranks}, \code{without_weight} and
\code{report} (what the command line prints, which \code{print} shows).
\code{plot} draws each quantity's rank histogram against the count a
calibrated posterior expects.

For a scale-up survey (\code{known}, \code{population}, \code{hidden}),
\code{netsize calibrate --replicates R} for the survey: an object of class
\code{netsize_scaleup_calibration} with \code{verdict}, \code{quantities}
(the average degree and each hidden group's size: KS test, coverage of the
90\% intervals, the band it should fall in, verdict), \code{replicates},
\code{without_weight} and \code{report}; \code{plot} draws each
quantity's coverage in its band.
}
\examples{
cal <- ns_calibrate(weights = "exact", tolerance = 1, candidates = 400,
                    surveys = 200, replicates = 20, ranks = 19)
cal
}
