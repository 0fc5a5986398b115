# Read by CTest after the discovered tests are defined: the rough seconds
# the longest tests take (six at a time on a busy machine; only their order
# matters), so that a run with no timings of its own (a clean
# build directory) starts them first instead of leaving one of them to run
# alone at the end. After a run CTest orders by the times it measured, and
# these are ignored. A name here that no longer names a test sets nothing.
set(quorl_test_costs
  "InPlaceIndexCrash.EveryStepOfAWriteFromTheRecordedProofLeavesTheOldOrNewIndex" 150
  "WorkspaceRestoreFailedStep.APowerCutWhileARetryMakesAnEarlierMoveDurableLosesNothing" 129
  "InPlaceIndexCrash.EveryFailedStepOfAWriteFromTheRecordedProofIsReportedOrRecovered" 60
  "BoundedHistoryLoadOnThePool.AnswersAsTheLoadOneEventAfterAnother" 43
  "StoredCounts.EveryWriteLeavesTheBytesAndCountsOfTheWalkedCounts" 56
  "AgentQueryLoad.OneHundredThousandEventsLoadAndOneMoreIsRefused" 39
  "SnapshotCodec.ReadOnSeveralThreadsAnswersAsOnOne" 49
  "InPlaceIndexCrash.EveryStepLeavesTheOldOrNewIndexAndTheNextCommandAnswersAsTheFullPath" 31
  "SemanticComparisonSchemaTest.DocumentsAreAcceptedAndRefusedAsTheContractSays" 32
  "HeldMutationsDifferential.EveryKeyAndReadAnswersAlikeBeforeAndAfterRandomWrites" 23
)
list(LENGTH quorl_test_costs quorl_test_costs_length)
math(EXPR quorl_test_costs_last "${quorl_test_costs_length} - 1")
foreach(i RANGE 0 ${quorl_test_costs_last} 2)
  math(EXPR j "${i} + 1")
  list(GET quorl_test_costs ${i} name)
  list(GET quorl_test_costs ${j} cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()
