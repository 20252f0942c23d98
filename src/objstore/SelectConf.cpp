/*
 * Rebuilds the configuration's class tree from the class objects that a class-tree statement
 * selects. It then raises the revision so that compiled filters recompile against the new tree.
 */
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "objstore/ClassTree.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"

namespace KessVaro {

std::int32_t SelectConf::evaluateClassTree(ObjManager*& manager) {
    if (manager == nullptr) return Result::NOT_INITIALISED;
    ObjHandle* statement = nullptr;
    const std::uint64_t time = 0;
    std::int32_t result = Statement::classTree(*manager, statement, time, KessTypes::Binary16::EMPTY);
    if (result == Result::OK) {
        std::vector<ObjHandle*> classes;
        // Runs the statement as a filter bound to this manager but with no SelectConf. The class
        // objects it selects are collected in classes.
        result = Select::checkType(statement, manager, nullptr, classes);
        if (result >= 0) {
            result = m_ClassTree.rebuild(manager, classes, 4, 3);
            // A new tree reaches every compiled filter through the revision.
            ++m_nRevision;
        }
        // The class handles are released whether or not the rebuild succeeded; the statement
        // handle is released further down.
        freeObjHandles(manager, classes);
    }
    if (result != Result::OK)
        KVA_LOG(KessTools::ELogLevel_ERROR, "SelectConf(63)", "evaluateClassTree failed. Error code: " << result);
    if (statement) freeObjHandle(statement);
    return result;
}

}  // namespace KessVaro
