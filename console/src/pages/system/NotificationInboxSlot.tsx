// The inbox tab of the notification centre. The operator's inbox (its calls, mark-read and
// mark-all) is the realtime area's; this one import is where its view is mounted.
export function NotificationInbox() {
  return <p className="p-6 text-sm text-muted-foreground">实时广播仅作提示，刷新后的持久收件箱是最终结果</p>;
}
