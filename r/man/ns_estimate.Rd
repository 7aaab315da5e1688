\name{ns_estimate}
\alias{ns_estimate}
\alias{netsize_tolerances}
\alias{print.netsize_tolerances}
\alias{as.data.frame.netsize_tolerances}
\title{The posterior of how many people a person knows}
\description{
Estimates how the number of people a person knows is spread over a
population from a survey's answers ("how many of the people you know share
your birthday?"), exactly as the \code{netsize} command line does: every
option of the command line is an argument with the same name (\code{_} for
\code{-}) and default, and the same settings and seed give the same numbers,
to the bit.
}
\usage{
ns_estimate(data = NULL, observed = NULL, known = NULL, population = NULL,
            hidden = NULL, column = NULL, categories = 4,
            match_probability = 1/365, tolerance = 3, candidates = 100000,
            surveys = 10000, seed = 0, threads = NULL,
            bins = c(16, 32, 64, 128, 256, 512, 1024, 2048),
            prior = "uniform", weights = "simulated", sampler = "prior",
            target_error = NULL, max_candidates = NULL, summary = TRUE,
            format = "markdown", progress = interactive(),
            top_code = NULL, id_column = NULL, holdout = FALSE)
\method{print}{netsize_tolerances}(x, ...)
\method{as.data.frame}{netsize_tolerances}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{data}{a data frame of respondents, a row each and a column per
    question; each answer the whole number of people the respondent knows
    with the property, \code{NA} for no answer (skipped and counted).}
  \item{observed}{the survey's counts instead: respondents with 0, 1, ...
    and, last, that many or more (\code{--observed}). With neither
    \code{data} nor \code{observed}, the built-in survey 69, 46, 19, 14.}
  \item{known, population, hidden}{a network scale-up survey: \code{known}
    the groups of known size (a named vector of sizes, or a data frame with
    columns \code{name} and \code{size}), each a column of \code{data};
    \code{population} the population's size; \code{hidden} the columns of
    groups whose size is estimated (\code{--known-populations},
    \code{--population}, \code{--hidden}). Then the result is a
    \code{netsize_scaleup_fit} (see \code{\link{respondents}}), the defaults
    are the command line's for such a survey (\code{prior = "lognormal"},
    \code{sampler = "smc"}, \code{candidates = 2000}, degrees
    \code{"1..10000:64"}), and \code{bins} is a grid such as
    \code{"1..3000:40"} or a vector of degree values.}
  \item{column}{the column of \code{data} with the answers; needed when
    \code{data} has more than one (\code{--responses-column}).}
  \item{categories}{how many answers the survey tells apart, 2 to 8
    (\code{--categories}); with \code{observed}, its length.}
  \item{match_probability}{the chance that one known person has the
    property (\code{--match-probability}); 1/365 for a birthday.}
  \item{tolerance}{a simulated survey is accepted when each count is within
    this of the observed one (\code{--tolerance}). A range of consecutive
    whole numbers (\code{0:4}, with exact weights) weighs the same
    candidates at each tolerance and returns a \code{netsize_tolerances}:
    \code{tolerances}, \code{fits} (a \code{netsize_fit} per tolerance,
    without a table), \code{report}; \code{print} sets their shares side
    by side, \code{as.data.frame} has a row per tolerance and bin.}
  \item{candidates}{candidate distributions drawn from the prior
    (\code{--candidates}); particles with \code{sampler = "smc"}.}
  \item{surveys}{simulated surveys per candidate (\code{--surveys}).}
  \item{seed}{the run's seed (\code{--seed}); above 2^53, its digits as a
    string.}
  \item{threads}{threads at once; \code{NULL}, every processor. Never
    changes a number (\code{--threads}).}
  \item{bins}{the numbers of people known the prior puts its masses on
    (\code{--bins}).}
  \item{prior}{\code{"uniform"}, \code{"dirichlet:A"} or
    \code{"lognormal"} (\code{--prior}).}
  \item{weights}{\code{"simulated"} (accepted surveys) or \code{"exact"}
    (surveys times the exact acceptance probability) (\code{--weights}).}
  \item{sampler}{\code{"prior"} or \code{"smc"} (sequential Monte Carlo,
    with exact weights) (\code{--sampler}).}
  \item{target_error}{sample until every bin's Monte Carlo error of its
    mean share is at most this many percentage points
    (\code{--target-error}).}
  \item{max_candidates}{the most candidates \code{target_error} may draw
    (\code{--max-candidates}).}
  \item{summary}{compute the summary: quantiles, Monte Carlo errors, the
    prior beside the posterior, evidence and the predictive check
    (\code{--summary}). On by default here, since \code{summary()} and
    \code{plot()} show it.}
  \item{format}{the form of \code{report}, what the command line prints:
    \code{"markdown"}, \code{"csv"} or \code{"json"} (\code{--format}).}
  \item{progress}{report progress as messages.}
  \item{top_code, id_column, holdout}{for a scale-up survey: known groups'
    answers above \code{top_code} count as it (\code{--top-code}); the
    column of respondent ids (\code{--id-column}; by default the first
    column when it is not a question); estimate each known group from the
    others (\code{--holdout}).}
  \item{x, row.names, optional, ...}{a \code{netsize_tolerances}, and as
    for \code{print} and \code{as.data.frame}.}
}
\details{
A value netsize does not accept stops with the command line's one-line
message as a condition of class \code{netsize_error}, whose \code{status}
is the command line's exit status. What the command line writes to
standard error for a run (respondents skipped, a target error reached, a
low effective sample size) comes as messages. An interrupt (Ctrl-C) stops
the run within a second.
}
\value{
An object of class \code{netsize_fit}: \code{bins}, \code{shares} (the
posterior mean share of each bin), \code{candidates}, \code{log_evidence}
and \code{log_evidence_se}, \code{summary} (\code{bins}, a data frame, and
\code{run}, a list, named as in the command line's JSON output),
\code{table} (the candidates with a positive weight: \code{index},
\code{weight} and the matrix \code{masses}), \code{survey}, \code{settings},
\code{messages} and \code{report} (the command line's table). See
\code{\link{netsize_fit}} for its methods.
}
\examples{
fit <- ns_estimate(candidates = 320, surveys = 1000)
fit
survey <- data.frame(matches = c(0, 1, 0, NA, 2, 0, 5, 1))
ns_estimate(survey, weights = "exact", candidates = 320, surveys = 1000)
}
