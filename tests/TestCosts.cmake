# Read by CTest after the discovered tests: the tests that hold a core longest start first (a fresh
# build has no timings of its own), so that none of them is left running alone at the end. A name
# no test has any more is ignored.
foreach(name
    BrowserTest.ChromiumRendersThePagesWithTheStyleSheet
    SnapshotCrash.EveryCutLeavesEachObjectOldOrNewAndTheRestUntouched
    ObjectPagesTest.ViewsOfObjectGroupAndAttribute
    ObjectPagesTest.DevelopmentVersionAndHiddenPasswordDigest
    ObjectPagesTest.AnEmptyStoreShowsZeroAverageAndNoExtremes
    ToolProgram.EachToolIsASubcommand
    ObjectPagesTest.LocationTreeShowsOnlyRootedLocations
    PositionedFile.BehavesAsAFileStreamAndWritesTheSameBytes
    ObjectPagesTest.ContextTreeNestsEachLevelUnderItsParent
    LocalLink.ServicesThatDoNotComeBackAreRemovedSoChurnLeavesTheRegistryFlat
    BinFileMngSystem.AutomaticDefragmentationByShareAndSize
    ObjectPagesTest.OverviewCountsTheStoreAndListsStopAfter2000Rows
    ShippedMetadata.ChangedSourceChangesTheFileAndABrokenOneChangesNothing)
  set_tests_properties(${name} PROPERTIES COST 100)
endforeach()
