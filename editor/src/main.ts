// Boot of the editor page: start the engine, build the editor with its first document, then
// greet the user.
import { loadEngine, type EngineFactory } from "./engine/engine";
import { engineDocumentFactory } from "./shell/document-port";
import { Editor } from "./shell/editor";
import { attachImageDrop, imageImporter } from "./shell/image-files";
import { installShellCommands } from "./shell/commands";
import { sampleDocument } from "./shell/newdoc";
import { attachStage, type StageAttachment } from "./shell/stage-view";

declare global {
  // Installed by engine.js, which index.html loads before this script.
  var createZarvEngine: EngineFactory | undefined;
  // The running editor, for the console and the end-to-end tests.
  var zarvEditor: Editor | undefined;
  // Its stage and view, likewise.
  var zarvStage: StageAttachment | undefined;
}

async function boot(): Promise<void> {
  const mount = document.getElementById("app")!;
  const factory = globalThis.createZarvEngine;
  if (!factory) {
    mount.textContent = "The engine could not be loaded.";
    return;
  }
  try {
    const engine = await loadEngine(factory, { locateFile: (path) => path });
    const editor = new Editor(engineDocumentFactory(engine), mount);
    globalThis.zarvEditor = editor;
    editor.importers.set("image", imageImporter(engine, editor));
    const registry = installShellCommands(editor);
    globalThis.zarvStage = attachStage(editor, engine, registry);
    attachImageDrop(editor.frame.stage, editor);
    editor.loadDocument(sampleDocument(Editor.startName()));
    editor.bindNativeCloseRequest();
    editor.frame.title.textContent = `Zarv ${engine.version()}`;
    document.documentElement.dataset.engineVersion = engine.version();
    document.documentElement.dataset.engineReady = "true";
    if (editor.prefs.general.showWelcomeOnLaunch) void editor.openWelcome("start");
  } catch (error) {
    console.error("[boot] engine start failed:", error);
    mount.textContent = "The engine could not be started.";
  }
}

void boot();
