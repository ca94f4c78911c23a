export declare const CONTENT_SECURITY_POLICY: string;
export declare function serveEditor(root: string, port?: number): Promise<{ url: string; close: () => Promise<void> }>;
