\name{respondents}
\alias{respondents}
\alias{hidden}
\alias{respondents.netsize_fit}
\alias{hidden.netsize_fit}
\alias{netsize_scaleup_fit}
\title{Scale-up surveys' respondents and hidden groups}
\description{
For a network scale-up survey (\code{\link{ns_estimate}} with \code{known},
\code{population} and \code{hidden}): each respondent's estimated degree,
and each hidden group's estimated size. For a fit of a single question's
counts both stop with an error of class \code{netsize_error}.
}
\usage{
respondents(fit, ...)
hidden(fit, ...)
}
\arguments{
  \item{fit}{a \code{netsize_scaleup_fit}.}
  \item{...}{unused.}
}
\value{
\code{respondents}: a data frame with a row per respondent, in
\code{data}'s order: \code{id}, \code{posterior_mean_degree},
\code{interval_90_low} and \code{interval_90_high} (its 90\% interval on
the degree grid; \code{NA} for a respondent who answered nothing) and
\code{known_population_degree} (the classic estimate), as the command
line's \code{--respondents} file.

\code{hidden}: a data frame with a row per hidden group: \code{name},
\code{scale_up_estimate} (the classic estimator), and the posterior's
\code{mean}, \code{median}, \code{low} and \code{high} (the 90\% interval)
of its size.

A \code{netsize_scaleup_fit} (also a \code{netsize_fit}) holds
\code{degrees} and \code{shares} (the degree grid and each value's
posterior mean share), \code{average_degree}, \code{median_degree} and
their priors' (lists of mean, median, low and high), \code{holdout} (with
\code{holdout = TRUE}: each known group estimated from the others),
\code{checks} (with \code{summary = TRUE}: the predictive check per
question), \code{log_evidence}, \code{effective_sample_size} and
\code{report} (what the command line prints). \code{print} shows the
average degree and the hidden groups, \code{summary} the figures as data
frames, \code{plot} the degree distribution and the hidden groups' sizes
with their intervals beside the classic estimates, and
\code{as.data.frame} the degree distribution.
}
\examples{
answers <- data.frame(nurses = c(4, 8, 2, 5), teachers = c(12, 20, 6, NA),
                      pwid = c(1, 0, 0, 2))
fit <- ns_estimate(answers, known = c(nurses = 20000, teachers = 50000),
                   population = 1e6, hidden = "pwid", candidates = 400,
                   summary = FALSE, threads = 2)
hidden(fit)
respondents(fit)
}
