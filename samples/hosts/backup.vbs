' A nightly backup from VBScript: a local folder mirrored up to the server,
' only what changed since the last run, each file under a temporary name
' until it is whole, over two sessions; a line for each item done and a
' summary; exit code 1 when anything failed. Schedule it with the Task
' Scheduler (cscript //nologo backup.vbs ...).
'
'   cscript //nologo backup.vbs HOST[:PORT] USER LOCAL REMOTE     (password in FTP_PASSWORD)
Option Explicit
Dim ftp, res, password, result, item, actions, hr
If WScript.Arguments.Count <> 4 Then
    WScript.Echo "usage: cscript //nologo backup.vbs HOST[:PORT] USER LOCAL REMOTE"
    WScript.Quit 2
End If
password = CreateObject("WScript.Shell").ExpandEnvironmentStrings("%FTP_PASSWORD%")
Set ftp = CreateObject("FtpClient.FtpClient")
ftp.Connections = 2   ' before the log-in: the second session logs in as the first did
ftp.Connect WScript.Arguments(0), res
ftp.Login WScript.Arguments(1), password, res
ftp.Passive = True
' [backup]
Const ftpSyncUpload = 1, ftpSyncTempNames = 32, ftpSyncActionSkip = 3
actions = Array("sent", "made", "deleted", "skipped")
ftp.SyncExclude = "*.tmp; Thumbs.db"
' A run that could not do everything raises its error, and still gives its result.
On Error Resume Next
ftp.SyncFolders WScript.Arguments(2), WScript.Arguments(3), ftpSyncUpload, ftpSyncTempNames, result, res
hr = Err.Number
On Error GoTo 0
If IsObject(result) Then
    For Each item In result
        If item.Result <> 0 Then
            WScript.Echo "failed " & item.Path & " 0x" & Hex(item.Result)
        ElseIf item.Action <> ftpSyncActionSkip Then
            WScript.Echo actions(item.Action) & " " & item.Path
        End If
    Next
    WScript.Echo result.Transfers & " sent, " & result.Bytes & " bytes, " & result.Failed & " failed"
Else
    WScript.Echo "no run: 0x" & Hex(hr)
End If
' [/backup]
ftp.Disconnect
If hr <> 0 Then WScript.Quit 1
