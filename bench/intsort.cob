      *> Peer for the integers benchmark: sorts 100-byte fixed records
      *> by the signed 4-byte little-endian binary number at offset 0.
      *> Usage: intsort INPUT OUTPUT
       IDENTIFICATION DIVISION.
       PROGRAM-ID. INTSORT.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT IN-FILE ASSIGN TO WS-IN-NAME
               ORGANIZATION IS SEQUENTIAL.
           SELECT OUT-FILE ASSIGN TO WS-OUT-NAME
               ORGANIZATION IS SEQUENTIAL.
           SELECT SORT-FILE ASSIGN TO "SORTWORK".
       DATA DIVISION.
       FILE SECTION.
       FD  IN-FILE
           RECORD CONTAINS 100 CHARACTERS.
       01  IN-REC                  PIC X(100).
       FD  OUT-FILE
           RECORD CONTAINS 100 CHARACTERS.
       01  OUT-REC                 PIC X(100).
       SD  SORT-FILE
           RECORD CONTAINS 100 CHARACTERS.
       01  SORT-REC.
           05  SORT-KEY            PIC S9(9) COMP-5.
           05  FILLER              PIC X(96).
       WORKING-STORAGE SECTION.
       01  WS-IN-NAME              PIC X(4096).
       01  WS-OUT-NAME             PIC X(4096).
       PROCEDURE DIVISION.
           ACCEPT WS-IN-NAME FROM ARGUMENT-VALUE
           ACCEPT WS-OUT-NAME FROM ARGUMENT-VALUE
           SORT SORT-FILE ON ASCENDING KEY SORT-KEY
               USING IN-FILE
               GIVING OUT-FILE
           IF SORT-RETURN NOT = 0
               DISPLAY "intsort: SORT failed" UPON SYSERR
               MOVE 1 TO RETURN-CODE
           END-IF
           STOP RUN.
